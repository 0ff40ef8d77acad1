// Cloning permanent registrations into other accounts.
#pragma once

#include <string>
#include <vector>

#include "common/configuration.h"
#include "common/error.h"
#include "common/management_token.h"

namespace registration {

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
