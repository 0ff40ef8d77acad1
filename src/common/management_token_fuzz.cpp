// Fuzz target: decode a management token as it comes from the environment,
// a token file or the configuration file.
#include <cstdint>
#include <string_view>

#include "common/management_token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  std::string_view aInput(reinterpret_cast<const char*>(pData), pSize);
  auto aToken = common::DecodeManagementToken(aInput);
  if (aToken.ok() && aToken->TokenString != aInput) __builtin_trap();  // the token is kept as given
  if (!aToken.ok() && aToken.error().text().size() > 4096) __builtin_trap();  // errors stay short
  return 0;
}
