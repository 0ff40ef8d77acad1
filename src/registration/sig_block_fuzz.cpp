// Fuzz target: the signing-block search over an arbitrary file tail.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "registration/registration.h"

// Each input is written to one in-memory file created once per process; the search must either
// fail or report an offset between 0 and the input size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  // Being static, the descriptor is created on the first call only and then reused by every later
  // input.
  static int sFd = memfd_create("apk", 0);
  if (sFd < 0) return 0;
  // Truncating first keeps the tail of a longer earlier input from surviving behind a shorter one.
  if (ftruncate(sFd, 0) != 0 || pwrite(sFd, pData, pSize, 0) != (ssize_t)pSize) return 0;
  auto aStart = registration::GetAPKV2SigBlockStart("/proc/self/fd/" + std::to_string(sFd));
  // A trap makes the fuzzer record any out-of-range offset as a crash.
  if (aStart && (aStart->Offset < 0 || aStart->Offset > (int64_t)pSize)) __builtin_trap();
  return 0;
}
