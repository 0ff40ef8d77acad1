#include "common/output.h"

#include <cstdio>

#include "platform/escape.h"
namespace common {
namespace {
std::ostream* gOut = nullptr;
std::ostream* gErr = nullptr;
}  // namespace

std::ostream& Out() { return gOut ? *gOut : std::cout; }
std::ostream& Err() { return gErr ? *gErr : std::cerr; }
std::string EscapeControls(std::string_view pText) { return platform::EscapeText(pText, {.keep = "\n\t"}); }

void SetOutputStreams(std::ostream* pOut, std::ostream* pErr) {
  gOut = pOut;
  gErr = pErr;
}

}  // namespace common
