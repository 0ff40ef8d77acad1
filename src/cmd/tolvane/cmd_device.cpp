#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "device/device.h"
#include "policy/policy.h"

namespace cmd {
namespace {

common::Error cmdDevice(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto single = [&](const char* pName, const char* pHelp) {
    return aFlags.Single(pName, pHelp, std::string(pName) + " option used multiple times");
  };
  auto* aAdd = single("add", "adds the device with the given ID (or latest for most recent device)");
  auto* aPolicy =
      single("policy", "sets the device security policy <security-rules>,<rejection-policy>,<annotation-policy>");
  auto* aPinMode = single("pinMode", "sets the pinning mode on the device, may be pin (default), unpin, block or blockAll");
  auto* aBanMode = single("banMode", "sets the ban mode on the device, may be query (default), ban or unban");
  auto* aConfigOptions =
      single("configOptions", "sets the comma separated list of configuration options for the device");
  auto* aLabel = single("label", "sets a label for the device");
  auto* aProbeURL = single("probeURL", "sets a probe URL for the device that is checked on each token fetch");
  auto* aGetInfo = single(
      "getInfo",
      "get the latest info collected from an added device with the given ID, new-install for recent new installs, filtered for recent filter matching devices");
  auto* aGetFetches =
      single("getFetches", "get device IDs of recent Tolvane token fetches, with option of timed or untimed");
  bool* aClear =
      aFlags.Bool("clear", "clear new-install/filtered device info or device IDs of recent Tolvane token fetches");
  auto* aRemove = single("remove", "remove the device with the given ID");
  auto* aRemoveMatching = single("removeMatching", "remove devices that match the given user name or label");
  bool* aList = aFlags.Bool("list", "list the devices");
  bool* aClearDeviceState = aFlags.Bool("clearDeviceState", "clear the persisted state for all devices");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  if (!aAdd->given()) {
    if (aPinMode->given()) return common::Fail("cannot use pinMode option without add");
    if (aBanMode->given()) return common::Fail("cannot use banMode option without add");
    if (aConfigOptions->given()) return common::Fail("cannot use configOptions option without add");
    if (aPolicy->given()) return common::Fail("cannot use policy option without add");
    if (aLabel->given()) return common::Fail("cannot use label option without add");
    if (aProbeURL->given()) return common::Fail("cannot use probeURL option without add");
  }
  const std::string& aInfo = aGetInfo->value();
  const bool aCapturedInfo = aInfo == "new-did" || aInfo == "new-install" || aInfo == "filtered";
  if (*aClear && !aCapturedInfo && !aGetFetches->given())
    return common::Fail("clear option can only be used with -getInfo new-install/filtered or -getFetches");

  if (aAdd->given()) {
    auto aItems = device::DevicePolicyItems(pToken, aPolicy->value());
    if (!aItems) return aItems.error();
    std::string aPin = "pin";
    if (aPinMode->given()) {
      const std::string& v = aPinMode->value();
      if (v != "pin" && v != "unpin" && v != "block" && v != "blockAll")
        return common::Fail("illegal pinMode option " + v);
      aPin = v;
    }
    std::string aBan = "query";
    if (aBanMode->given()) {
      const std::string& v = aBanMode->value();
      if (v != "query" && v != "ban" && v != "unban") return common::Fail("illegal banMode option " + v);
      aBan = v;
    }
    std::vector<std::string> aOptions;
    if (aConfigOptions->given()) aOptions = common::SplitAtCommas(aConfigOptions->value());
    if (auto e = device::AddDevice(pToken, aAdd->value(), (*aItems)[0], (*aItems)[1], (*aItems)[2], aPin, aBan,
                                   aOptions, aLabel->value(), aProbeURL->value()))
      return e;
  }
  if (aRemove->given())
    if (auto e = device::RemoveDevice(pToken, aRemove->value())) return e;
  if (aRemoveMatching->given())
    if (auto e = device::RemoveMatchingDevices(pToken, aRemoveMatching->value())) return e;
  if (*aList)
    if (auto e = device::ListDevices(pToken)) return e;
  if (*aClearDeviceState)
    if (auto e = device::ClearDeviceState(pToken)) return e;
  if (aGetInfo->given()) {
    if (aCapturedInfo) {
      if (auto e = device::ShowCapturedDeviceInfo(pToken, aInfo == "filtered", *aClear)) return e;
    } else if (auto e = device::ShowDeviceInfo(pToken, aInfo)) {
      return e;
    }
  }
  if (aGetFetches->given()) {
    const std::string& v = aGetFetches->value();
    if (v != "timed" && v != "untimed") return common::Fail("getFetches parameter should be timed or untimed");
    if (auto e = device::ShowFetches(pToken, v == "timed", *aClear)) return e;
  }
  return {};
}

const Registration sRegistration("device", cmdDevice);

}  // namespace
}  // namespace cmd
