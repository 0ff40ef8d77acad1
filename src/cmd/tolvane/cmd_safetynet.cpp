/*
 * Sets, removes or shows the account's SafetyNet API key; -set with -remove is rejected before any
 * change, and the key is shown last so the output reflects a change made in the same run.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "safetynet/safetynet.h"

namespace cmd {
namespace {

struct Options {
  common::FlagSet& flags;
  common::SingleString* set = flags.Single("set", "set the SafetyNet API key");
  bool* remove = flags.Bool("remove", "removes the SafetyNet API key");
  bool* get = flags.Bool("get", "gets the SafetyNet API key");
};

// Parses the flags on a FlagSet named after pArgs[0], and when help is requested prints the usage
// and returns without acting.
common::Error cmdSafetyNet(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                           common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  // Set and remove are exclusive, so at most one of the two change steps below runs.
  if (o.set->given() && *o.remove) return common::Fail("cannot set and remove SafetyNet API key");

  if (o.set->given())
    if (auto e = safetynet::SetAPIKey(pToken, o.set->value())) return e;
  if (*o.remove)
    if (auto e = safetynet::RemoveAPIKey(pToken)) return e;
  if (*o.get)
    if (auto e = safetynet::ShowAPIKey(pToken)) return e;
  return {};
}

}  // namespace

extern const Command sSafetyNetCommand = {
    .word = "safetynet",
    .description = "manage SafetyNet for assessing Android device integrity",
    .declare = DeclareOptions<Options>,
    .run = cmdSafetyNet,
};

}  // namespace cmd
