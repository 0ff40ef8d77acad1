// Cloning permanent registrations into other accounts.
#pragma once

#include <string>
#include <vector>

#include "common/configuration.h"
#include "common/error.h"
#include "common/management_token.h"
#include "common/members.h"
#include "registration/registration.h"

namespace registration {

// The libraries an account builds with bitcode (GET /libraries-bitcode/).
struct BitcodeLibraries {
  std::vector<std::string> LibraryIDs;
};
// Marks one library for bitcode (PUT /libraries/bitcode/).
struct BitcodeUsage {
  std::string LibraryID;
  bool IsBitcodeUsage = false;
};
// The permanent registrations of the source account (POST /registrations/clone/).
struct CloneRequest {
  std::string SourceAccount;
  std::vector<AppRegistration> Registrations;
};

constexpr auto Members(const BitcodeLibraries*) {
  return common::MemberTable("bitcode libraries", common::Field("libraryIDs", &BitcodeLibraries::LibraryIDs));
}
constexpr auto Members(const BitcodeUsage*) {
  return common::MemberTable("bitcode usage", common::Field("libraryID", &BitcodeUsage::LibraryID),
                             common::Field("isBitcodeUsage", &BitcodeUsage::IsBitcodeUsage));
}
constexpr auto Members(const CloneRequest*) {
  return common::MemberTable("clone request", common::Field("sourceAccount", &CloneRequest::SourceAccount),
                             common::Field("registrations", &CloneRequest::Registrations));
}

common::Error CloneTo(const common::ManagementToken& pToken, const std::string& pDirectory);
common::Error CloneToAccounts(const common::ManagementToken& pToken, const std::vector<std::string>& pAccounts);
common::Error CloneToAllDelegateAccounts(const common::ManagementToken& pToken);

// The three above end here: one clone request per delegate token, each
// target's failure a warning.
common::Error performCloning(common::Configuration& pConfig, const common::ManagementToken& pSource,
                             const std::vector<common::ManagementToken>& pDelegates);
// Marks the given libraries for bitcode in the delegate's account where missing.
common::Error ensureBitcodeUsage(const std::vector<std::string>& pLibraryIDs, const common::ManagementToken& pDelegate);

}  // namespace registration
