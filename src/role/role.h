// The role command: lists role selection commands, prints the shell command
// that selects a role, and extends the login session of the active role.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/configuration.h"
#include "common/error.h"

namespace role {

// The text to print and whether it is a failure.
std::pair<std::string, bool> SelectRole(common::Configuration& pConfig, const std::string& pRole,
                                        const std::string& pAccount);
// pArgs as given to the program: pArgs[1] is "role".
common::Error cmdRole(common::Configuration& pConfig, const std::vector<std::string>& pArgs);

// The shell command that sets TOLVANE_ROLE to exactly pValue, also when it
// is run as eval `tolvane role ...` (unquoted), whatever bytes pValue holds.
std::string SetRoleCommand(const std::string& pValue);

}  // namespace role
