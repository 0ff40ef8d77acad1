#include "cmd/tolvane/commands.h"
#include "common/tool_info.h"

namespace cmd {

// No options: anything after the word was taken as a token file.
namespace {
common::Error cmdWhoami(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  return common::showWho(pToken);
}

const Registration sRegistration("whoami", cmdWhoami);
}  // namespace

}  // namespace cmd
