/*
 * Implements the filter subcommand, which adds, removes and lists named device-attribute filters
 * and sets or reads a sampling percentage. cmdFilter first checks two rules. Add-only options may
 * appear only with -add. A filter is defined either by a key/matchValue pair or by a conjunction
 * of other filter names, never both. It then runs add, remove, list, set sampling and get sampling
 * in that order, returning the first error. Options binds the flags to the FlagSet passed in.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "filter/filter.h"

namespace cmd {
namespace {

// The flags reference is declared first because each later default member initializer uses it to
// register its flag.
struct Options {
  common::FlagSet& flags;
  common::SingleString* add = flags.Single(
      "add", "adds the filter with the given name (key/matchValue or conjunction options must also be used)");
  common::SingleString* key = flags.Single("key", "sets the key whose value is being matched");
  common::SingleString* matchValue =
      flags.Single("matchValue", "set the value being matched against for the given key");
  common::SingleString* conjunction =
      flags.Single("conjunction", "list of + separated filter names that must all be set for a filter match");
  bool* regex = flags.Bool("regex", "indicates -matchValue should be interpreted as a regex");
  bool* newInstallOnly = flags.Bool("newInstallOnly", "apply filter to new app installs only");
  bool* ban = flags.Bool("ban", "force device ID banning for matching devices");
  bool* reject = flags.Bool("reject", "force a fail for matching devices");
  bool* risky = flags.Bool("risky", "force risky-device flag for matching devices");
  bool* captureDeviceInfo = flags.Bool("captureDeviceInfo", "capture device information for matching devices");
  bool* execFilteredSecPolicy =
      flags.Bool("execFilteredSecPolicy", "execute a custom filtered security policy on a match, if available");
  common::SingleString* remove = flags.Single("remove", "remove filter with the given name");
  bool* list = flags.Bool("list", "list all of the current filters");
  common::SingleString* setSampling = flags.Single(
      "setSamplingPercentage",
      "sets a sampling percentage for pre-report device sampling to use any custom filtered security policy (e.g. 0.1 for 0.1%, 0 to disable, max 5%)");
  bool* getSampling =
      flags.Bool("getSamplingPercentage",
                 "get the percentage of devices that will be sampled by any custom filtered security policy");
};

common::Error cmdFilter(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                        common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  // Whether -add is given decides if any of the matching or action options are allowed.
  const bool aAdding = o.add->given();
  if (!aAdding) {
    if (o.key->given()) return common::Fail("cannot use key option without add option");
    if (*o.regex) return common::Fail("cannot use regex option without add option");
    if (o.matchValue->given()) return common::Fail("cannot use matchValue option without add option");
    if (o.conjunction->given()) return common::Fail("cannot use conjunction option without add option");
  }
  // A conjunction combines existing filters by name, so it cannot also carry its own key or
  // matchValue.
  if (o.conjunction->given() && (o.key->given() || o.matchValue->given()))
    return common::Fail("cannot use conjunction option with either key or matchValue options");
  // The action flags only describe what a newly added filter does, so they are meaningless on
  // their own.
  if (!aAdding) {
    if (*o.newInstallOnly) return common::Fail("cannot use newInstallOnly option without add option");
    if (*o.ban) return common::Fail("cannot use ban option without add option");
    if (*o.reject) return common::Fail("cannot use reject option without add option");
    if (*o.risky) return common::Fail("cannot use risky option without add option");
    if (*o.captureDeviceInfo) return common::Fail("cannot use captureDeviceInfo option without add option");
    if (*o.execFilteredSecPolicy) return common::Fail("cannot use execFilteredSecPolicy option without add option");
  }
  if (o.conjunction->given() && *o.regex) return common::Fail("cannot use regex option with conjunction option");
  // Without a conjunction, both halves of the pair are required; e.g. -add x -key k fails on the
  // missing matchValue.
  if (aAdding && !o.conjunction->given()) {
    if (!o.key->given()) return common::Fail("key option must be used");
    if (!o.matchValue->given()) return common::Fail("matchValue option must be used");
  }

  // Every string is passed even when unset, so AddFilter receives the absent-flag value for
  // whichever of conjunction or key/matchValue was not used.
  if (aAdding)
    if (auto e = filter::AddFilter(pToken, o.add->value(), o.conjunction->value(), o.key->value(),
                                   o.matchValue->value(), *o.regex, *o.newInstallOnly, *o.ban, *o.reject, *o.risky,
                                   *o.captureDeviceInfo, *o.execFilteredSecPolicy))
      return e;
  // Add runs before remove, so naming the same filter in both leaves it removed.
  if (o.remove->given())
    if (auto e = filter::RemoveFilter(pToken, o.remove->value())) return e;
  if (*o.list)
    if (auto e = filter::ListFilters(pToken)) return e;
  // No range check is made here; the text goes to SetSamplingPercentage as typed. It runs before
  // the get step, so one run can set the percentage and show the new value.
  if (o.setSampling->given())
    if (auto e = filter::SetSamplingPercentage(pToken, o.setSampling->value())) return e;
  if (*o.getSampling)
    if (auto e = filter::ShowSamplingPercentage(pToken)) return e;
  return {};
}

}  // namespace

extern const Command sFilterCommand = {
    .word = "filter",
    .description = "manage filtering of device attributes for metrics or rejection",
    .declare = DeclareOptions<Options>,
    .run = cmdFilter,
};

}  // namespace cmd
