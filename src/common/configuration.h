// The configuration file ~/.tolvane: every account's role tokens, cached
// support information, and the logins of password-protected tokens.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/error.h"

namespace common {

struct AccountTokens {
  std::map<std::string, std::string> Roles;  // atr
  int64_t SupportTime = 0;                   // st
  std::vector<std::string> SupportInfo;      // si
};

struct PPATInfo {
  std::string PublicKeyPEM;             // pubk
  std::string SaltedPasswordHashProof;  // sphp
};

struct Configuration {
  std::map<std::string, AccountTokens> InitialisedAccounts;  // iac
  std::map<std::string, PPATInfo> PasswordProtectionMap;     // ppm
};

Result<std::string> GetTolvaneConfigFilePath();
Result<Configuration> LoadConfiguration();
Error SaveConfiguration(const Configuration& pConfig);

// The exact written form, and its reading (for tests and the file functions).
std::string EncodeConfiguration(const Configuration& pConfig);
Result<Configuration> DecodeConfiguration(std::string_view pText);

// base64 of SHA-256 of the token string: the key of stored logins.
std::string TokenKey(const std::string& pTokenString);

}  // namespace common
