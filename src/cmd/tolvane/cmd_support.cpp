/*
 * Registers the support command, which parses no options and ignores its arguments, passing only
 * the management token to common::showSupport.
 */
#include "cmd/tolvane/commands.h"
#include "common/tool_info.h"

namespace cmd {

namespace {
common::Error cmdSupport(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                         common::Configuration&) {
  return common::showSupport(pToken);
}

}  // namespace

extern const Command sSupportCommand = {
    .word = "support",
    .description = "provide information about how to contact Tolvane support",
    .phase = Phase::NoLogin,
    .run = cmdSupport,
};

}  // namespace cmd
