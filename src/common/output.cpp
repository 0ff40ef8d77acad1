#include "common/output.h"

#include <cstdio>

namespace common {
namespace {
std::ostream* gOut = nullptr;
std::ostream* gErr = nullptr;
}  // namespace

std::ostream& Out() { return gOut ? *gOut : std::cout; }
std::ostream& Err() { return gErr ? *gErr : std::cerr; }
std::string EscapeControls(std::string_view pText) {
  std::string aOut;
  aOut.reserve(pText.size());
  for (char c : pText) {
    unsigned char u = (unsigned char)c;
    if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f) {
      char aBuf[5];
      std::snprintf(aBuf, sizeof aBuf, "\\x%02x", u);
      aOut += aBuf;
    } else {
      aOut += c;
    }
  }
  return aOut;
}

void SetOutputStreams(std::ostream* pOut, std::ostream* pErr) {
  gOut = pOut;
  gErr = pErr;
}

}  // namespace common
