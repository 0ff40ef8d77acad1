// The account's initial SDK configuration, library and bitcode listings,
// configuration options, and the URLs the SDK may contact.
#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/management_token.h"
#include "common/members.h"

namespace sdk {

// Service endpoints every SDK contacts once it holds a full configuration
// string; they are listed with the URLs of the configuration's rules.
inline constexpr const char* sAttestationEndpoint = "https://attest.tolvane.com/attest";
inline constexpr const char* sTokenEndpoint = "https://token.tolvane.com/token";

// GET and PUT /config-options/.
struct ConfigOptions {
  std::vector<std::string> Options;
};

constexpr auto Members(const ConfigOptions*) {
  return common::MemberTable("record holding options", common::Field("options", &ConfigOptions::Options));
}

// GET /libraries-bitcode/.
struct BitcodeLibraries {
  std::vector<std::string> LibraryIDs;
};

constexpr auto Members(const BitcodeLibraries*) {
  return common::MemberTable("record holding libraryIDs",
                             common::Field("libraryIDs", &BitcodeLibraries::LibraryIDs));
}

common::Error GetConfigurationJWT(const common::ManagementToken& pToken, const std::string& pPath);
common::Error GetConfigurationString(const common::ManagementToken& pToken);
common::Error ShowLibraries(const common::ManagementToken& pToken);
common::Error ShowBitcodeLibraries(const common::ManagementToken& pToken);
common::Error ShowConfigOptions(const common::ManagementToken& pToken);
common::Error SetConfigOptions(const common::ManagementToken& pToken, const std::vector<std::string>& pOptions);
common::Error AccessedURLs(const common::ManagementToken& pToken);

// The URLs named by the configuration's network rules and the last of them
// that ends with "/attest" (empty when none does).
struct RuleURLs {
  std::set<std::string> URLs;
  std::string AttestURL;
};
RuleURLs CollectRuleURLs(const nlohmann::json& pNetworkRules);

}  // namespace sdk
