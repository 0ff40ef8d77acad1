// Fuzz target: parse a resource table and look up IDs in the ranges aapt assigns;
// the parse with a header reader (as for a table in a file) must agree with it.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/arsc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  std::string_view aInput(reinterpret_cast<const char*>(pData), pSize);
  platform::ResourceTable::HeaderReader aReader = [&](size_t pOffset, size_t pLength, std::string& pOut) {
    if (pOffset > aInput.size() || pLength > aInput.size() - pOffset) __builtin_trap();
    pOut.assign(aInput.substr(pOffset, pLength));
    return true;
  };
  platform::Result<platform::ResourceTable> aRead = platform::ResourceTable::ParseBorrowed(aInput, &aReader);
  platform::Result<platform::ResourceTable> aTable = platform::ResourceTable::Parse(aInput);
  if (aRead.ok() != aTable.ok()) __builtin_trap();
  if (!aTable.ok()) {
    if (aRead.error().text() != aTable.error().text()) __builtin_trap();
    return 0;
  }
  for (uint32_t aPackage : {0x01u, 0x7fu})
    for (uint32_t aType = 1; aType <= 8; ++aType)
      for (uint32_t aEntry = 0; aEntry < 4; ++aEntry) {
        uint32_t aID = (aPackage << 24) | (aType << 16) | aEntry;
        auto aValue = aTable->ResolveString(aID);
        auto aSame = aRead->ResolveString(aID);
        if (aValue.ok() != aSame.ok() || (aValue.ok() && *aValue != *aSame)) __builtin_trap();
      }
  return 0;
}
