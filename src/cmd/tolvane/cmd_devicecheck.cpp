#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "devicecheck/devicecheck.h"

namespace cmd {
namespace {

common::Error cmdDeviceCheck(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aAddAuthKey = aFlags.Single("addAuthKey", "adds the authorization private key with file <AuthKey_*.p8 file>",
                                    "addAuthKey option used multiple times", common::ValueIs::Path);
  auto* aTeamID = aFlags.Single("teamID", "specifies the team identifier, required with AddAuthKey option",
                                "teamID option used multiple times");
  bool* aDev = aFlags.Bool("dev", "use the Apple development DeviceCheck API instead of production");
  auto* aBits = aFlags.Single(
      "bits", "specifies the bit availability for DeviceCheck, may be none (the default), bit0, bit1 or both",
      "bits option used multiple times");
  auto* aExpiry =
      aFlags.Single("expiry", "specifies the expiry for DeviceCheck information (e.g. 3m for 3 months, default is 12m)",
                    "expiry option used multiple times");
  bool* aRemove = aFlags.Bool("remove", "removes the DeviceCheck information");
  bool* aGet = aFlags.Bool("get", "gets the DeviceCheck information");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  if (aAddAuthKey->given() && *aRemove) return common::Fail("cannot add and remove DeviceCheck key");
  if (!aAddAuthKey->given()) {
    if (aTeamID->given()) return common::Fail("cannot use teamID option without addAuthKey");
    if (*aDev) return common::Fail("cannot use dev option without addAuthKey");
    if (aBits->given()) return common::Fail("cannot use bits option without addAuthKey");
    if (aExpiry->given()) return common::Fail("cannot use expiry option without addAuthKey");
  } else {
    if (!aTeamID->given()) return common::Fail("teamID must be specified with addAuthKey");
    auto aBitAvailability = devicecheck::ParseBitAvailability(aBits->value());
    if (!aBitAvailability) return aBitAvailability.error();
    auto aMonths = devicecheck::ParseExpiryMonths(aExpiry->value());
    if (!aMonths) return aMonths.error();
    if (auto e =
            devicecheck::AddKey(pToken, aTeamID->value(), aAddAuthKey->value(), *aMonths, *aDev, *aBitAvailability))
      return e;
  }
  if (*aRemove)
    if (auto e = devicecheck::RemoveKey(pToken)) return e;
  if (*aGet)
    if (auto e = devicecheck::ShowKey(pToken)) return e;
  return {};
}

const Registration sRegistration("devicecheck", cmdDeviceCheck);

}  // namespace
}  // namespace cmd
