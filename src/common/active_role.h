// Which token a run uses when none is given, storing new tokens, and the
// role selection commands.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "common/configuration.h"
#include "common/management_token.h"

namespace common {

std::optional<ManagementToken> GetActiveRole(const Configuration& pConfig);
// Stores the token under its account and role unless a longer-lived one that
// still works is there. Does not save the file.
bool AddManagementToken(Configuration& pConfig, const ManagementToken& pToken);
void WarnIfMultipleAccount(const ManagementToken& pToken);
void ShowRoleOptions(const Configuration& pConfig, const std::string& pPrefix, bool pIncludeDot,
                     std::ostream& pOut);

}  // namespace common
