#include "cmd/tolvane/commands.h"
#include "common/tool_info.h"

namespace cmd {

namespace {
common::Error cmdSupport(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  return common::showSupport(pToken);
}

const Registration sRegistration("support", cmdSupport);
}  // namespace

}  // namespace cmd
