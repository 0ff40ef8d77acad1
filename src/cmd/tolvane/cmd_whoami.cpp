#include "cmd/tolvane/commands.h"
#include "common/tool_info.h"

namespace cmd {

// No options: anything after the word was taken as a token file.
namespace {
common::Error cmdWhoami(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                        common::Configuration&) {
  return common::showWho(pToken);
}

}  // namespace

extern const Command sWhoamiCommand = {
    .word = "whoami",
    .description = "show information about the current role",
    .phase = Phase::NoLogin,
    .run = cmdWhoami,
};

}  // namespace cmd
