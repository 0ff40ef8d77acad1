// Fuzz target: read a JKS keystore without and with a password.
#include <cstdint>
#include <string_view>

#include "platform/jks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  std::string_view aInput(reinterpret_cast<const char*>(pData), pSize);
  auto aStore = platform::ParseJKS(aInput, std::nullopt);
  // The seeds use this password, so the digest path is reached too.
  auto aChecked = platform::ParseJKS(aInput, std::string_view("changeit"));
  if (aChecked.ok() && !aStore.ok()) __builtin_trap();  // a password can only add a check
  if (aStore.ok()) {
    size_t aTotal = 0;
    for (const auto& e : aStore->PrivateKeys) {
      aTotal += e.Alias.size() + e.EncryptedKey.size();
      for (const auto& c : e.Chain) aTotal += c.Type.size() + c.DER.size();
    }
    for (const auto& e : aStore->TrustedCerts) aTotal += e.Alias.size() + e.Certificate.DER.size();
    if (aTotal > pSize) __builtin_trap();  // nothing is read that is not in the input
  }
  return 0;
}
