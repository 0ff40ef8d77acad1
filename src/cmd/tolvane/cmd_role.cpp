/*
 * Hands the role command to role::cmdRole, marking it with Phase::Configuration and giving it
 * usage forms and a Role argument rather than declared options.
 */
#include "cmd/tolvane/commands.h"
#include "role/role.h"

namespace cmd {
namespace {

// The management token is ignored; only the configuration and raw arguments are forwarded.
common::Error cmdRole(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                      common::Configuration& pConfig) {
  return role::cmdRole(pConfig, pArgs);
}

constexpr common::UsageForm sUsageForms[] = {
    {"tolvane role", "lists the commands that select each role available"},
    {"tolvane role <role> [<account>]",
     "prints the shell command that makes the role active, to be run with eval; the account may be left out when "
     "only one is set up"},
    {"tolvane role .", "extends the login session of the active role"},
};

}  // namespace

extern const Command sRoleCommand = {
    .word = "role",
    .description = "select the role to use for subsequent commands",
    .phase = Phase::Configuration,
    .run = cmdRole,
    .usage = sUsageForms,
    .argument = Argument::Role,
};

}  // namespace cmd
