#include "appattest/appattest.h"
#include "cmd/tolvane/commands.h"
#include "common/flags.h"

namespace cmd {
namespace {

common::Error cmdAppAttest(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aAddTeamID = aFlags.Single("addTeamID", "specifies the team identifier to enable AppAttest",
                                   "addTeamID option used multiple times");
  bool* aRemove = aFlags.Bool("remove", "disables AppAttest");
  bool* aGet = aFlags.Bool("get", "gets the AppAttest information");
  auto* aAddAuthKey = aFlags.Single(
      "addAuthKey", "adds the authorization private key with file <AuthKey_*.p8 file> to enable fraud checks",
      "addAuthKey option used multiple times", common::ValueIs::Path);
  bool* aRemoveAuthKey = aFlags.Bool("removeAuthKey", "removes the authorization private key to disable fraud checks");
  auto* aSetMaxRisk = aFlags.Single("setMaxRisk", "specifies the maximum risk metric acceptable for a fraud lookup",
                                    "setMaxRisk option used multiple times");
  auto* aSetAssertionPeriod =
      aFlags.Single("setAssertionPeriod", "specifies the maximum period between assertions in hours, or 'always'",
                    "setAssertionPeriod option used multiple times");
  auto* aSetRateLimit =
      aFlags.Single("setRateLimit", "specifies the maximum number of new attestations per hour, or 'unlimited'",
                    "setRateLimit option used multiple times");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  if (aAddTeamID->given() && *aRemove) return common::Fail("cannot add and remove AppAttest");
  if (aAddAuthKey->given() && *aRemoveAuthKey) return common::Fail("cannot add and remove authorization key");

  if (aAddTeamID->given())
    if (auto e = appattest::AddTeamID(pToken, aAddTeamID->value())) return e;
  if (*aRemove)
    if (auto e = appattest::Remove(pToken)) return e;
  if (aAddAuthKey->given())
    if (auto e = appattest::AddAuthKey(pToken, aAddAuthKey->value())) return e;
  if (*aRemoveAuthKey)
    if (auto e = appattest::RemoveAuthKey(pToken)) return e;
  if (aSetMaxRisk->given())
    if (auto e = appattest::SetMaxRisk(pToken, aSetMaxRisk->value())) return e;
  if (aSetAssertionPeriod->given())
    if (auto e = appattest::SetAssertionPeriod(pToken, aSetAssertionPeriod->value())) return e;
  if (aSetRateLimit->given())
    if (auto e = appattest::SetRateLimit(pToken, aSetRateLimit->value())) return e;
  if (*aGet)
    if (auto e = appattest::ShowAppAttest(pToken)) return e;
  return {};
}

const Registration sRegistration("appattest", cmdAppAttest);

}  // namespace
}  // namespace cmd
