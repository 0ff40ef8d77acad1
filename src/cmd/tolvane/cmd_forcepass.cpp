#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "forcepass/forcepass.h"

namespace cmd {
namespace {

common::Error cmdForcePass(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aAddDevice = aFlags.Single("addDevice",
                                   "adds the device with the given ID as one to be force passed (or latest for most recent device)",
                                   "addDevice option used multiple times");
  auto* aRemoveDevice = aFlags.Single("removeDevice", "remove the device with the given ID from the set forced to pass",
                                      "removeDevice option used multiple times");
  bool* aListDevices = aFlags.Bool("listDevices", "list the device IDs that are forced to pass");
  bool* aGetDevKey = aFlags.Bool("getDevKey", "get the development key that forces an app to pass");
  bool* aChangeDevKey = aFlags.Bool("changeDevKey", "change the development key that forces an app to pass");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  if (aAddDevice->given())
    if (auto e = forcepass::AddDevice(pToken, aAddDevice->value())) return e;
  if (aRemoveDevice->given())
    if (auto e = forcepass::RemoveDevice(pToken, aRemoveDevice->value())) return e;
  if (*aListDevices)
    if (auto e = forcepass::ListDevices(pToken)) return e;
  // Changed before it is read, so one run can change the key and show the new one.
  if (*aChangeDevKey)
    if (auto e = forcepass::ChangeDevKey(pToken)) return e;
  if (*aGetDevKey)
    if (auto e = forcepass::ShowDevKey(pToken)) return e;
  return {};
}

const Registration sRegistration("forcepass", cmdForcePass);

}  // namespace
}  // namespace cmd
