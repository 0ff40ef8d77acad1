#include "common/output.h"

namespace common {
namespace {
std::ostream* gOut = nullptr;
std::ostream* gErr = nullptr;
}  // namespace

std::ostream& Out() { return gOut ? *gOut : std::cout; }
std::ostream& Err() { return gErr ? *gErr : std::cerr; }
void SetOutputStreams(std::ostream* pOut, std::ostream* pErr) {
  gOut = pOut;
  gErr = pErr;
}

}  // namespace common
