#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "safetynet/safetynet.h"

namespace cmd {
namespace {

common::Error cmdSafetyNet(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aSet = aFlags.Single("set", "set the SafetyNet API key", "set option used multiple times");
  bool* aRemove = aFlags.Bool("remove", "removes the SafetyNet API key");
  bool* aGet = aFlags.Bool("get", "gets the SafetyNet API key");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  if (aSet->given() && *aRemove) return common::Fail("cannot set and remove SafetyNet API key");

  if (aSet->given())
    if (auto e = safetynet::SetAPIKey(pToken, aSet->value())) return e;
  if (*aRemove)
    if (auto e = safetynet::RemoveAPIKey(pToken)) return e;
  if (*aGet)
    if (auto e = safetynet::ShowAPIKey(pToken)) return e;
  return {};
}

const Registration sRegistration("safetynet", cmdSafetyNet);

}  // namespace
}  // namespace cmd
