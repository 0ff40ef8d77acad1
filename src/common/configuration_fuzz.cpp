// Fuzz target: read the configuration file; what reads back writes the same.
#include <cstdint>
#include <string_view>

#include "common/configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  std::string_view aInput(reinterpret_cast<const char*>(pData), pSize);
  auto aConfig = common::DecodeConfiguration(aInput);
  if (!aConfig.ok()) return 0;
  std::string aWritten = common::EncodeConfiguration(*aConfig);
  auto aAgain = common::DecodeConfiguration(aWritten);
  if (!aAgain.ok() || common::EncodeConfiguration(*aAgain) != aWritten) __builtin_trap();
  return 0;
}
