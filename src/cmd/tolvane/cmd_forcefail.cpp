#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "forcefail/forcefail.h"

namespace cmd {
namespace {

common::Error cmdForceFail(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aAddDevice = aFlags.Single("addDevice", "adds the device with the given ID as one to be forced to fail",
                                   "addDevice option used multiple times");
  auto* aRemoveDevice = aFlags.Single("removeDevice", "remove the device with the given ID as one to be forced to fail",
                                      "removeDevice option used multiple times");
  bool* aListDevices = aFlags.Bool("listDevices", "list the device IDs that are forced to fail");
  auto* aAddApp = aFlags.Single("addApp",
                                "adds the app with the given package/bundle name as being forced to fail (-appVersion also required)",
                                "addApp option used multiple times");
  auto* aRemoveApp = aFlags.Single("removeApp",
                                   "remove the app with the given package/bundle name from being forced to fail (-appVersion also required)",
                                   "removeApp option used multiple times");
  auto* aAppVersion = aFlags.Single("appVersion", "specifies the version for -addApp or -removeApp",
                                    "appVersion option used multiple times");
  bool* aListApps = aFlags.Bool("listApps", "list the app versions that are forced to fail");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  if (aAppVersion->given() && !aAddApp->given() && !aRemoveApp->given())
    return common::Fail("appVersion can only be used with addApp or removeApp");

  if (aAddDevice->given())
    if (auto e = forcefail::AddDevice(pToken, aAddDevice->value())) return e;
  if (aRemoveDevice->given())
    if (auto e = forcefail::RemoveDevice(pToken, aRemoveDevice->value())) return e;
  if (*aListDevices)
    if (auto e = forcefail::ListDevices(pToken)) return e;
  if (aAddApp->given()) {
    if (!aAppVersion->given()) return common::Fail("addApp cannot be used without appVersion");
    if (auto e = forcefail::AddApp(pToken, aAddApp->value(), aAppVersion->value())) return e;
  }
  if (aRemoveApp->given()) {
    if (!aAppVersion->given()) return common::Fail("removeApp cannot be used without appVersion");
    if (auto e = forcefail::RemoveApp(pToken, aRemoveApp->value(), aAppVersion->value())) return e;
  }
  if (*aListApps)
    if (auto e = forcefail::ListApps(pToken)) return e;
  return {};
}

const Registration sRegistration("forcefail", cmdForceFail);

}  // namespace
}  // namespace cmd
