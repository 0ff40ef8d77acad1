/*
 * Implements the "device" subcommand. Flags that configure a new device are accepted only with
 * -add, and -clear only with captured info or fetch queries. The operations then run in order:
 * add, remove, remove matching, list, clear state, show info and show fetches, returning at the
 * first error. Adding resolves the policy string into items through the device module and fills in
 * default pin and ban modes.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "device/device.h"
#include "policy/policy.h"

namespace cmd {
namespace {

// flags is declared first because each following member registers its flag on it while Options is
// built.
struct Options {
  common::FlagSet& flags;
  common::SingleString* add =
      flags.Single("add", "adds the device with the given ID (or latest for most recent device)");
  common::SingleString* policy =
      flags.Single("policy", "sets the device security policy <security-rules>,<rejection-policy>,<annotation-policy>");
  common::SingleString* pinMode =
      flags.Single("pinMode", "sets the pinning mode on the device, may be pin (default), unpin, block or blockAll");
  common::SingleString* banMode =
      flags.Single("banMode", "sets the ban mode on the device, may be query (default), ban or unban");
  common::SingleString* configOptions =
      flags.Single("configOptions", "sets the comma separated list of configuration options for the device");
  common::SingleString* label = flags.Single("label", "sets a label for the device");
  common::SingleString* probeURL =
      flags.Single("probeURL", "sets a probe URL for the device that is checked on each token fetch");
  common::SingleString* getInfo = flags.Single(
      "getInfo",
      "get the latest info collected from an added device with the given ID, new-install for recent new installs, filtered for recent filter matching devices");
  common::SingleString* getFetches =
      flags.Single("getFetches", "get device IDs of recent Tolvane token fetches, with option of timed or untimed");
  bool* clear =
      flags.Bool("clear", "clear new-install/filtered device info or device IDs of recent Tolvane token fetches");
  common::SingleString* remove = flags.Single("remove", "remove the device with the given ID");
  common::SingleString* removeMatching =
      flags.Single("removeMatching", "remove devices that match the given user name or label");
  bool* list = flags.Bool("list", "list the devices");
  bool* clearDeviceState = flags.Bool("clearDeviceState", "clear the persisted state for all devices");
};

common::Error cmdDevice(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                        common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  // Each device setting needs -add, since it applies only to the device being added.
  if (!o.add->given()) {
    if (o.pinMode->given()) return common::Fail("cannot use pinMode option without add");
    if (o.banMode->given()) return common::Fail("cannot use banMode option without add");
    if (o.configOptions->given()) return common::Fail("cannot use configOptions option without add");
    if (o.policy->given()) return common::Fail("cannot use policy option without add");
    if (o.label->given()) return common::Fail("cannot use label option without add");
    if (o.probeURL->given()) return common::Fail("cannot use probeURL option without add");
  }
  // This is read even when -getInfo is absent; it then matches none of the captured-info names.
  const std::string& aInfo = o.getInfo->value();
  // These three values ask for captured info; any other -getInfo value is taken as a device ID.
  const bool aCapturedInfo = aInfo == "new-did" || aInfo == "new-install" || aInfo == "filtered";
  // "-clear -getInfo abc" is refused, while "-clear -getFetches timed" passes.
  if (*o.clear && !aCapturedInfo && !o.getFetches->given())
    return common::Fail("clear option can only be used with -getInfo new-install/filtered or -getFetches");

  if (o.add->given()) {
    // The policy string is resolved before the modes are checked, and its first three items are
    // passed to AddDevice in order.
    auto aItems = device::DevicePolicyItems(pToken, o.policy->value());
    if (!aItems) return aItems.error();
    // The defaults are "pin" and "query" when the modes are not given; a given value must be one
    // of the listed words.
    std::string aPin = "pin";
    if (o.pinMode->given()) {
      const std::string& v = o.pinMode->value();
      if (v != "pin" && v != "unpin" && v != "block" && v != "blockAll")
        return common::Fail("illegal pinMode option " + v);
      aPin = v;
    }
    std::string aBan = "query";
    if (o.banMode->given()) {
      const std::string& v = o.banMode->value();
      if (v != "query" && v != "ban" && v != "unban") return common::Fail("illegal banMode option " + v);
      aBan = v;
    }
    std::vector<std::string> aOptions;
    // Without -configOptions, an empty list is passed.
    if (o.configOptions->given()) aOptions = common::SplitAtCommas(o.configOptions->value());
    if (auto e = device::AddDevice(pToken, o.add->value(), (*aItems)[0], (*aItems)[1], (*aItems)[2], aPin, aBan,
                                   aOptions, o.label->value(), o.probeURL->value()))
      return e;
  }
  if (o.remove->given())
    if (auto e = device::RemoveDevice(pToken, o.remove->value())) return e;
  if (o.removeMatching->given())
    if (auto e = device::RemoveMatchingDevices(pToken, o.removeMatching->value())) return e;
  if (*o.list)
    if (auto e = device::ListDevices(pToken)) return e;
  if (*o.clearDeviceState)
    if (auto e = device::ClearDeviceState(pToken)) return e;
  if (o.getInfo->given()) {
    if (aCapturedInfo) {
      // Only "filtered" selects the filtered set; "new-did" and "new-install" both pass false.
      if (auto e = device::ShowCapturedDeviceInfo(pToken, aInfo == "filtered", *o.clear)) return e;
    } else if (auto e = device::ShowDeviceInfo(pToken, aInfo)) {
      return e;
    }
  }
  if (o.getFetches->given()) {
    const std::string& v = o.getFetches->value();
    // The timing word is checked here, after the earlier operations have already run.
    if (v != "timed" && v != "untimed") return common::Fail("getFetches parameter should be timed or untimed");
    // -clear applies here too, so with both -getInfo new-install and -getFetches it is passed to
    // both calls.
    if (auto e = device::ShowFetches(pToken, v == "timed", *o.clear)) return e;
  }
  return {};
}

}  // namespace

// Registers the command under the word "device".
extern const Command sDeviceCommand = {
    .word = "device",
    .description = "manage device specific policies and state",
    .declare = DeclareOptions<Options>,
    .run = cmdDevice,
};

}  // namespace cmd
