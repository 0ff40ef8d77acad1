/*
 * Implements the forcepass subcommand, covering a set of device IDs that always pass and a
 * development key that makes an app pass. cmdForcePass makes no cross-option checks. It runs
 * device add, remove and list, then key change and key display, returning the first error.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "forcepass/forcepass.h"

namespace cmd {
namespace {

// flags comes first because the later member initializers call it.
struct Options {
  common::FlagSet& flags;
  common::SingleString* addDevice = flags.Single(
      "addDevice", "adds the device with the given ID as one to be force passed (or latest for most recent device)");
  common::SingleString* removeDevice =
      flags.Single("removeDevice", "remove the device with the given ID from the set forced to pass");
  bool* listDevices = flags.Bool("listDevices", "list the device IDs that are forced to pass");
  bool* getDevKey = flags.Bool("getDevKey", "get the development key that forces an app to pass");
  bool* changeDevKey = flags.Bool("changeDevKey", "change the development key that forces an app to pass");
};

common::Error cmdForcePass(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                           common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  // Add precedes remove, so giving one ID to both ends with it removed.
  if (o.addDevice->given())
    if (auto e = forcepass::AddDevice(pToken, o.addDevice->value())) return e;
  if (o.removeDevice->given())
    if (auto e = forcepass::RemoveDevice(pToken, o.removeDevice->value())) return e;
  if (*o.listDevices)
    if (auto e = forcepass::ListDevices(pToken)) return e;
  // Changed before it is read, so one run can change the key and show the new one.
  if (*o.changeDevKey)
    if (auto e = forcepass::ChangeDevKey(pToken)) return e;
  if (*o.getDevKey)
    if (auto e = forcepass::ShowDevKey(pToken)) return e;
  return {};
}

}  // namespace

extern const Command sForcePassCommand = {
    .word = "forcepass",
    .description = "manage any devices or development key that should always be accepted",
    .declare = DeclareOptions<Options>,
    .run = cmdForcePass,
};

}  // namespace cmd
