// Cloning permanent registrations into other accounts.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "common/management_token.h"

namespace registration {

common::Error CloneTo(const common::ManagementToken& pToken, const std::string& pDirectory);
common::Error CloneToAccounts(const common::ManagementToken& pToken, const std::vector<std::string>& pAccounts);
common::Error CloneToAllDelegateAccounts(const common::ManagementToken& pToken);

}  // namespace registration
