/*
 * Implements the forcefail subcommand, which manages device IDs and app name/version pairs that
 * are always rejected. cmdForceFail checks that -appVersion goes with an app action. It then runs
 * device add, remove and list, followed by app add, remove and list, stopping at the first error.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "forcefail/forcefail.h"

namespace cmd {
namespace {

// flags is declared first since the member initializers after it register their flags through it.
struct Options {
  common::FlagSet& flags;
  common::SingleString* addDevice =
      flags.Single("addDevice", "adds the device with the given ID as one to be forced to fail");
  common::SingleString* removeDevice =
      flags.Single("removeDevice", "remove the device with the given ID as one to be forced to fail");
  bool* listDevices = flags.Bool("listDevices", "list the device IDs that are forced to fail");
  common::SingleString* addApp = flags.Single(
      "addApp", "adds the app with the given package/bundle name as being forced to fail (-appVersion also required)");
  common::SingleString* removeApp = flags.Single(
      "removeApp",
      "remove the app with the given package/bundle name from being forced to fail (-appVersion also required)");
  common::SingleString* appVersion = flags.Single("appVersion", "specifies the version for -addApp or -removeApp");
  bool* listApps = flags.Bool("listApps", "list the app versions that are forced to fail");
};

common::Error cmdForceFail(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                           common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  // Checked before any change, so a stray -appVersion fails without touching the server.
  if (o.appVersion->given() && !o.addApp->given() && !o.removeApp->given())
    return common::Fail("appVersion can only be used with addApp or removeApp");

  if (o.addDevice->given())
    if (auto e = forcefail::AddDevice(pToken, o.addDevice->value())) return e;
  if (o.removeDevice->given())
    if (auto e = forcefail::RemoveDevice(pToken, o.removeDevice->value())) return e;
  if (*o.listDevices)
    if (auto e = forcefail::ListDevices(pToken)) return e;
  // This version check comes after the device steps, so -addDevice d -addApp a without -appVersion
  // adds the device and then fails.
  if (o.addApp->given()) {
    if (!o.appVersion->given()) return common::Fail("addApp cannot be used without appVersion");
    if (auto e = forcefail::AddApp(pToken, o.addApp->value(), o.appVersion->value())) return e;
  }
  if (o.removeApp->given()) {
    if (!o.appVersion->given()) return common::Fail("removeApp cannot be used without appVersion");
    // addApp and removeApp share the single -appVersion, so a run doing both uses the same version
    // for each.
    if (auto e = forcefail::RemoveApp(pToken, o.removeApp->value(), o.appVersion->value())) return e;
  }
  if (*o.listApps)
    if (auto e = forcefail::ListApps(pToken)) return e;
  return {};
}

}  // namespace

extern const Command sForceFailCommand = {
    .word = "forcefail",
    .description = "manage any devices or app versions that should always be rejected",
    .declare = DeclareOptions<Options>,
    .run = cmdForceFail,
};

}  // namespace cmd
