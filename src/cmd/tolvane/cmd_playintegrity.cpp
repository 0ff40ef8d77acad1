/*
 * Parses the playintegrity command's options, rejects contradictory pairs, then applies each
 * requested Play Integrity change through the playintegrity module in a fixed order, and finally
 * shows the current settings if asked. Options registers every flag on a FlagSet that
 * cmdPlayIntegrity creates for each call, and parsing fills the pointers Options holds. Every step
 * receives the same management token. The first failing step ends the run, and steps before it
 * stay applied.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "playintegrity/playintegrity.h"

namespace cmd {
namespace {

struct Options {
  // Must stay the first member: the later default initializers call flags.Single and flags.Bool,
  // and members are initialized in declaration order, so flags is bound before any of them run.
  common::FlagSet& flags;
  common::SingleString* addCredentials =
      flags.Single("addCredentials", "specifies the file holding Google credentials to access the Play Integrity API",
                   common::ValueIs::Path);
  bool* remove = flags.Bool("remove", "disables PlayIntegrity");
  bool* get = flags.Bool("get", "gets the PlayIntegrity information");
  common::SingleString* setCloudProjectNumber =
      flags.Single("setCloudProjectNumber", "sets an explicit Google cloud project number");
  bool* clearCloudProjectNumber =
      flags.Bool("clearCloudProjectNumber", "removes the explicit Google cloud project number");
  common::SingleString* setRequireAppCert =
      flags.Single("setRequireAppCert", "specifies whether app certificate checking should be on or off");
  common::SingleString* setRequireAppIntegrity =
      flags.Single("setRequireAppIntegrity", "specifies a \"|\" separated list of acceptable app integrity verdicts");
  bool* clearRequireAppIntegrity =
      flags.Bool("clearRequireAppIntegrity", "removes all app integrity verdict requirements");
  common::SingleString* setRequireDeviceIntegrity = flags.Single(
      "setRequireDeviceIntegrity", "specifies a \"|\" separated list of acceptable device integrity verdicts");
  bool* clearRequireDeviceIntegrity =
      flags.Bool("clearRequireDeviceIntegrity", "removes all device integrity verdict requirements");
  common::SingleString* setRateLimit =
      flags.Single("setRateLimit", "specifies the maximum number of new attestations per hour, or 'unlimited'");
  common::SingleString* setRecheckPeriod = flags.Single(
      "setRecheckPeriod", "specifies the number of hours before a Play Integrity recheck is required, or 'never'");
};

common::Error cmdPlayIntegrity(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                               common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  // Aggregate initialization binds flags to aFlags and runs every default initializer, registering
  // all options before ParseOrExit reads pArgs.
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  // All conflicting pairs are rejected here, before any change is sent, so a run such as
  // -addCredentials file -remove changes nothing.
  if (o.addCredentials->given() && *o.remove) return common::Fail("cannot add and remove Play Integrity");
  if (o.setCloudProjectNumber->given() && *o.clearCloudProjectNumber)
    return common::Fail("cannot set and clear cloud project number");
  if (o.setRequireAppIntegrity->given() && *o.clearRequireAppIntegrity)
    return common::Fail("cannot set and clear app integrity requirements");
  if (o.setRequireDeviceIntegrity->given() && *o.clearRequireDeviceIntegrity)
    return common::Fail("cannot set and clear device integrity requirements");

  if (o.addCredentials->given())
    if (auto e = playintegrity::AddCredentials(pToken, o.addCredentials->value())) return e;
  if (*o.remove)
    if (auto e = playintegrity::Remove(pToken)) return e;
  if (o.setCloudProjectNumber->given())
    if (auto e = playintegrity::SetCloudProjectNumber(pToken, o.setCloudProjectNumber->value())) return e;
  // Clearing reuses the setter with an empty string; the two integrity requirement clears below
  // follow the same pattern.
  if (*o.clearCloudProjectNumber)
    if (auto e = playintegrity::SetCloudProjectNumber(pToken, "")) return e;
  if (o.setRequireAppCert->given())
    if (auto e = playintegrity::SetRequireAppCert(pToken, o.setRequireAppCert->value())) return e;
  if (o.setRequireAppIntegrity->given())
    if (auto e = playintegrity::SetRequireAppIntegrity(pToken, o.setRequireAppIntegrity->value())) return e;
  if (*o.clearRequireAppIntegrity)
    if (auto e = playintegrity::SetRequireAppIntegrity(pToken, "")) return e;
  if (o.setRequireDeviceIntegrity->given())
    if (auto e = playintegrity::SetRequireDeviceIntegrity(pToken, o.setRequireDeviceIntegrity->value())) return e;
  if (*o.clearRequireDeviceIntegrity)
    if (auto e = playintegrity::SetRequireDeviceIntegrity(pToken, "")) return e;
  if (o.setRateLimit->given())
    if (auto e = playintegrity::SetRateLimit(pToken, o.setRateLimit->value())) return e;
  if (o.setRecheckPeriod->given())
    if (auto e = playintegrity::SetRecheckPeriod(pToken, o.setRecheckPeriod->value())) return e;
  // Showing comes after every change, so -get combined with setters reports the settings as this
  // run left them.
  if (*o.get)
    if (auto e = playintegrity::ShowPlayIntegrity(pToken)) return e;
  return {};
}

}  // namespace

// Registers the command under the word playintegrity; DeclareOptions is instantiated with the same
// Options type that cmdPlayIntegrity parses.
extern const Command sPlayIntegrityCommand = {
    .word = "playintegrity",
    .description = "manage Play Integrity for validating instances of apps on Android devices",
    .declare = DeclareOptions<Options>,
    .run = cmdPlayIntegrity,
};

}  // namespace cmd
