/*
 * Registers the init subcommand: it runs in the Configuration phase, takes a file argument,
 * declares no flags here, and passes the configuration and raw arguments straight to
 * init::cmdInit.
 */
#include "cmd/tolvane/commands.h"
#include "init/init.h"

namespace cmd {
namespace {

common::Error cmdInit(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                      common::Configuration& pConfig) {
  return init::cmdInit(pConfig, pArgs);
}

}  // namespace

extern const Command sInitCommand = {
    .word = "init",
    .description = "initialize usage of this CLI tool",
    .phase = Phase::Configuration,
    .run = cmdInit,
    .usage = init::sUsageForms,
    .argument = Argument::File,
};

}  // namespace cmd
