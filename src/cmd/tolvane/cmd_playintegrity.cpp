#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "playintegrity/playintegrity.h"

namespace cmd {
namespace {

common::Error cmdPlayIntegrity(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aAddCredentials =
      aFlags.Single("addCredentials", "specifies the file holding Google credentials to access the Play Integrity API",
                    "addCredentials option used multiple times", common::ValueIs::Path);
  bool* aRemove = aFlags.Bool("remove", "disables PlayIntegrity");
  bool* aGet = aFlags.Bool("get", "gets the PlayIntegrity information");
  auto* aSetCloudProjectNumber = aFlags.Single("setCloudProjectNumber", "sets an explicit Google cloud project number",
                                               "setCloudProjectNumber option used multiple times");
  bool* aClearCloudProjectNumber =
      aFlags.Bool("clearCloudProjectNumber", "removes the explicit Google cloud project number");
  auto* aSetRequireAppCert =
      aFlags.Single("setRequireAppCert", "specifies whether app certificate checking should be on or off",
                    "setRequireAppCert option used multiple times");
  auto* aSetRequireAppIntegrity =
      aFlags.Single("setRequireAppIntegrity", "specifies a \"|\" separated list of acceptable app integrity verdicts",
                    "setRequireAppIntegrity option used multiple times");
  bool* aClearRequireAppIntegrity =
      aFlags.Bool("clearRequireAppIntegrity", "removes all app integrity verdict requirements");
  auto* aSetRequireDeviceIntegrity = aFlags.Single(
      "setRequireDeviceIntegrity", "specifies a \"|\" separated list of acceptable device integrity verdicts",
      "setRequireDeviceIntegrity option used multiple times");
  bool* aClearRequireDeviceIntegrity =
      aFlags.Bool("clearRequireDeviceIntegrity", "removes all device integrity verdict requirements");
  auto* aSetRateLimit =
      aFlags.Single("setRateLimit", "specifies the maximum number of new attestations per hour, or 'unlimited'",
                    "setRateLimit option used multiple times");
  auto* aSetRecheckPeriod = aFlags.Single(
      "setRecheckPeriod", "specifies the number of hours before a Play Integrity recheck is required, or 'never'",
      "setRecheckPeriod option used multiple times");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  if (aAddCredentials->given() && *aRemove) return common::Fail("cannot add and remove Play Integrity");
  if (aSetCloudProjectNumber->given() && *aClearCloudProjectNumber)
    return common::Fail("cannot set and clear cloud project number");
  if (aSetRequireAppIntegrity->given() && *aClearRequireAppIntegrity)
    return common::Fail("cannot set and clear app integrity requirements");
  if (aSetRequireDeviceIntegrity->given() && *aClearRequireDeviceIntegrity)
    return common::Fail("cannot set and clear device integrity requirements");

  if (aAddCredentials->given())
    if (auto e = playintegrity::AddCredentials(pToken, aAddCredentials->value())) return e;
  if (*aRemove)
    if (auto e = playintegrity::Remove(pToken)) return e;
  if (aSetCloudProjectNumber->given())
    if (auto e = playintegrity::SetCloudProjectNumber(pToken, aSetCloudProjectNumber->value())) return e;
  if (*aClearCloudProjectNumber)
    if (auto e = playintegrity::SetCloudProjectNumber(pToken, "")) return e;
  if (aSetRequireAppCert->given())
    if (auto e = playintegrity::SetRequireAppCert(pToken, aSetRequireAppCert->value())) return e;
  if (aSetRequireAppIntegrity->given())
    if (auto e = playintegrity::SetRequireAppIntegrity(pToken, aSetRequireAppIntegrity->value())) return e;
  if (*aClearRequireAppIntegrity)
    if (auto e = playintegrity::SetRequireAppIntegrity(pToken, "")) return e;
  if (aSetRequireDeviceIntegrity->given())
    if (auto e = playintegrity::SetRequireDeviceIntegrity(pToken, aSetRequireDeviceIntegrity->value())) return e;
  if (*aClearRequireDeviceIntegrity)
    if (auto e = playintegrity::SetRequireDeviceIntegrity(pToken, "")) return e;
  if (aSetRateLimit->given())
    if (auto e = playintegrity::SetRateLimit(pToken, aSetRateLimit->value())) return e;
  if (aSetRecheckPeriod->given())
    if (auto e = playintegrity::SetRecheckPeriod(pToken, aSetRecheckPeriod->value())) return e;
  if (*aGet)
    if (auto e = playintegrity::ShowPlayIntegrity(pToken)) return e;
  return {};
}

const Registration sRegistration("playintegrity", cmdPlayIntegrity);

}  // namespace
}  // namespace cmd
