/*
 * Implements the "appattest" subcommand. After parsing, it refuses adding and removing the same
 * thing in one run. It then makes each requested AppAttest change in a fixed order and shows the
 * settings last. Values reach the appattest calls exactly as typed, and the first failing call
 * stops the rest.
 */
#include "appattest/appattest.h"
#include "cmd/tolvane/commands.h"
#include "common/flags.h"

namespace cmd {
namespace {

// flags must be declared first, since each other member's initializer registers its flag on it.
struct Options {
  common::FlagSet& flags;
  common::SingleString* addTeamID = flags.Single("addTeamID", "specifies the team identifier to enable AppAttest");
  bool* remove = flags.Bool("remove", "disables AppAttest");
  bool* get = flags.Bool("get", "gets the AppAttest information");
  common::SingleString* addAuthKey = flags.Single(
      "addAuthKey", "adds the authorization private key with file <AuthKey_*.p8 file> to enable fraud checks",
      common::ValueIs::Path);
  bool* removeAuthKey = flags.Bool("removeAuthKey", "removes the authorization private key to disable fraud checks");
  common::SingleString* setMaxRisk =
      flags.Single("setMaxRisk", "specifies the maximum risk metric acceptable for a fraud lookup");
  common::SingleString* setAssertionPeriod =
      flags.Single("setAssertionPeriod", "specifies the maximum period between assertions in hours, or 'always'");
  common::SingleString* setRateLimit =
      flags.Single("setRateLimit", "specifies the maximum number of new attestations per hour, or 'unlimited'");
};

common::Error cmdAppAttest(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                           common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  // Only these two add/remove pairs conflict; the other options may be combined freely.
  if (o.addTeamID->given() && *o.remove) return common::Fail("cannot add and remove AppAttest");
  if (o.addAuthKey->given() && *o.removeAuthKey) return common::Fail("cannot add and remove authorization key");

  if (o.addTeamID->given())
    if (auto e = appattest::AddTeamID(pToken, o.addTeamID->value())) return e;
  if (*o.remove)
    if (auto e = appattest::Remove(pToken)) return e;
  if (o.addAuthKey->given())
    if (auto e = appattest::AddAuthKey(pToken, o.addAuthKey->value())) return e;
  if (*o.removeAuthKey)
    if (auto e = appattest::RemoveAuthKey(pToken)) return e;
  if (o.setMaxRisk->given())
    if (auto e = appattest::SetMaxRisk(pToken, o.setMaxRisk->value())) return e;
  if (o.setAssertionPeriod->given())
    if (auto e = appattest::SetAssertionPeriod(pToken, o.setAssertionPeriod->value())) return e;
  if (o.setRateLimit->given())
    if (auto e = appattest::SetRateLimit(pToken, o.setRateLimit->value())) return e;
  // Showing runs last, so it reflects the changes made earlier in the same run.
  if (*o.get)
    if (auto e = appattest::ShowAppAttest(pToken)) return e;
  return {};
}

}  // namespace

// Registers the command under the word "appattest".
extern const Command sAppAttestCommand = {
    .word = "appattest",
    .description = "manage AppAttest for validating instances of apps on iOS devices",
    .declare = DeclareOptions<Options>,
    .run = cmdAppAttest,
};

}  // namespace cmd
