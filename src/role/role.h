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

// A word the shell takes literally, whatever it holds.
std::string ShellQuote(const std::string& pText);

}  // namespace role
