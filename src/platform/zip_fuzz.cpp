// libFuzzer target: the central directory and local header reading of
// package files, which trusts no count, size or offset of the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  std::string_view aFile(reinterpret_cast<const char*>(pData), pSize);
  std::vector<std::string> aNames;
  auto aEntries = platform::ReadCentralDirectory(aFile, aNames);
  if (!aEntries) return 0;
  for (const platform::ZipEntry& aEntry : *aEntries) {
    auto aOffset = platform::ZipEntryDataOffset(aFile, aEntry);
    // A data range that is given must lie inside the file.
    if (aOffset && (*aOffset > pSize || aEntry.CompressedSize > pSize - *aOffset)) __builtin_trap();
  }
  return 0;
}
