// The configuration file ~/.tolvane: every account's role tokens, cached
// support information, and the logins of password-protected tokens.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/members.h"

namespace common {

struct AccountTokens {
  std::map<std::string, std::string> Roles;
  int64_t SupportTime = 0;
  std::vector<std::string> SupportInfo;
};

struct PPATInfo {
  std::string PublicKeyPEM;
  std::string SaltedPasswordHashProof;
};

struct Configuration {
  std::map<std::string, AccountTokens> InitialisedAccounts;
  std::map<std::string, PPATInfo> PasswordProtectionMap;
};

// The keys in the file; the tables drive its writing only.
constexpr auto Members(const AccountTokens*) {
  return MemberTable("account", Field("atr", &AccountTokens::Roles),
                     Field("st", &AccountTokens::SupportTime, sOmitEmpty),
                     Field("si", &AccountTokens::SupportInfo, sOmitEmpty));
}
constexpr auto Members(const PPATInfo*) {
  return MemberTable("login", Field("pubk", &PPATInfo::PublicKeyPEM),
                     Field("sphp", &PPATInfo::SaltedPasswordHashProof));
}
constexpr auto Members(const Configuration*) {
  return MemberTable("configuration", Field("iac", &Configuration::InitialisedAccounts),
                     Field("ppm", &Configuration::PasswordProtectionMap));
}

Result<std::string> GetTolvaneConfigFilePath();
Result<Configuration> LoadConfiguration();
Error SaveConfiguration(const Configuration& pConfig);

// A change to the configuration file: applied to the file as it is now, under
// an exclusive lock held from the load to the save, so that parallel runs lose
// nothing. An error from pChange leaves the file as it was. When pRunCopy is
// given it becomes the configuration as saved.
using ConfigurationChange = std::function<Error(Configuration&)>;
Error UpdateConfiguration(const ConfigurationChange& pChange, Configuration* pRunCopy = nullptr);

// The lock file beside the configuration file (beside its target when the
// configuration file is a symbolic link).
Result<std::string> GetTolvaneConfigLockPath();

// The exact written form, and its reading (for tests and the file functions).
std::string EncodeConfiguration(const Configuration& pConfig);
Result<Configuration> DecodeConfiguration(std::string_view pText);

// base64 of SHA-256 of the token string: the key of stored logins.
std::string TokenKey(const std::string& pTokenString);

}  // namespace common
