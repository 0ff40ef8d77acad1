// Fuzz target: parse a resource table and look up IDs in the ranges aapt assigns.
#include <cstdint>
#include <string_view>

#include "platform/arsc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  std::string_view aInput(reinterpret_cast<const char*>(pData), pSize);
  platform::Result<platform::ResourceTable> aTable = platform::ResourceTable::Parse(aInput);
  if (!aTable.ok()) return 0;
  for (uint32_t aPackage : {0x01u, 0x7fu})
    for (uint32_t aType = 1; aType <= 8; ++aType)
      for (uint32_t aEntry = 0; aEntry < 4; ++aEntry)
        (void)aTable->ResolveString((aPackage << 24) | (aType << 16) | aEntry);
  return 0;
}
