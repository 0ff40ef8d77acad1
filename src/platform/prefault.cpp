/*
 * Rounds a range inward to whole pages, advises huge pages on it, and prefaults it for writing on
 * a helper thread.
 */
#include "platform/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace platform {

std::thread PrefaultForWriting(void* pData, size_t pSize) {
  long aPage = ::sysconf(_SC_PAGESIZE);
  if (aPage <= 0) return {};
  auto aStart = reinterpret_cast<uintptr_t>(pData);
  // The start is rounded up and the end down: with 4096-byte pages, 5000..13000 becomes
  // 8192..12288.
  uintptr_t aFrom = (aStart + uintptr_t(aPage) - 1) & ~uintptr_t(aPage - 1);
  uintptr_t aTo = (aStart + pSize) & ~uintptr_t(aPage - 1);
  // A range inside a single page has nothing to advise.
  if (aTo <= aFrom) return {};
  auto* aRange = reinterpret_cast<void*>(aFrom);
  size_t aLength = aTo - aFrom;
  ::madvise(aRange, aLength, MADV_HUGEPAGE);
  try {
    return std::thread([aRange, aLength] { ::madvise(aRange, aLength, MADV_POPULATE_WRITE); });
  } catch (const std::system_error&) {
    return {};  // no thread: the pages come as they are written
  }
}

}  // namespace platform
