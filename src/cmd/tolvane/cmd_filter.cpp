#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "filter/filter.h"

namespace cmd {
namespace {

common::Error cmdFilter(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aAdd = aFlags.Single("add",
                             "adds the filter with the given name (key/matchValue or conjunction options must also be used)",
                             "add option used multiple times");
  auto* aKey = aFlags.Single("key", "sets the key whose value is being matched", "key option used multiple times");
  auto* aMatchValue = aFlags.Single("matchValue", "set the value being matched against for the given key",
                                    "matchValue option used multiple times");
  auto* aConjunction = aFlags.Single("conjunction",
                                     "list of + separated filter names that must all be set for a filter match",
                                     "conjunction option used multiple times");
  bool* aRegex = aFlags.Bool("regex", "indicates -matchValue should be interpreted as a regex");
  bool* aNewInstallOnly = aFlags.Bool("newInstallOnly", "apply filter to new app installs only");
  bool* aBan = aFlags.Bool("ban", "force device ID banning for matching devices");
  bool* aReject = aFlags.Bool("reject", "force a fail for matching devices");
  bool* aRisky = aFlags.Bool("risky", "force risky-device flag for matching devices");
  bool* aCaptureDeviceInfo = aFlags.Bool("captureDeviceInfo", "capture device information for matching devices");
  bool* aExecFilteredSecPolicy =
      aFlags.Bool("execFilteredSecPolicy", "execute a custom filtered security policy on a match, if available");
  auto* aRemove = aFlags.Single("remove", "remove filter with the given name", "remove option used multiple times");
  bool* aList = aFlags.Bool("list", "list all of the current filters");
  auto* aSetSampling = aFlags.Single("setSamplingPercentage",
                                     "sets a sampling percentage for pre-report device sampling to use any custom filtered security policy (e.g. 0.1 for 0.1%, 0 to disable, max 5%)",
                                     "setSamplingPercentage option used multiple times");
  bool* aGetSampling = aFlags.Bool("getSamplingPercentage",
                                   "get the percentage of devices that will be sampled by any custom filtered security policy");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  const bool aAdding = aAdd->given();
  if (!aAdding) {
    if (aKey->given()) return common::Fail("cannot use key option without add option");
    if (*aRegex) return common::Fail("cannot use regex option without add option");
    if (aMatchValue->given()) return common::Fail("cannot use matchValue option without add option");
    if (aConjunction->given()) return common::Fail("cannot use conjunction option without add option");
  }
  if (aConjunction->given() && (aKey->given() || aMatchValue->given()))
    return common::Fail("cannot use conjunction option with either key or matchValue options");
  if (!aAdding) {
    if (*aNewInstallOnly) return common::Fail("cannot use newInstallOnly option without add option");
    if (*aBan) return common::Fail("cannot use ban option without add option");
    if (*aReject) return common::Fail("cannot use reject option without add option");
    if (*aRisky) return common::Fail("cannot use risky option without add option");
    if (*aCaptureDeviceInfo) return common::Fail("cannot use captureDeviceInfo option without add option");
    if (*aExecFilteredSecPolicy) return common::Fail("cannot use execFilteredSecPolicy option without add option");
  }
  if (aConjunction->given() && *aRegex) return common::Fail("cannot use regex option with conjunction option");
  if (aAdding && !aConjunction->given()) {
    if (!aKey->given()) return common::Fail("key option must be used");
    if (!aMatchValue->given()) return common::Fail("matchValue option must be used");
  }

  if (aAdding)
    if (auto e = filter::AddFilter(pToken, aAdd->value(), aConjunction->value(), aKey->value(), aMatchValue->value(),
                                   *aRegex, *aNewInstallOnly, *aBan, *aReject, *aRisky, *aCaptureDeviceInfo,
                                   *aExecFilteredSecPolicy))
      return e;
  if (aRemove->given())
    if (auto e = filter::RemoveFilter(pToken, aRemove->value())) return e;
  if (*aList)
    if (auto e = filter::ListFilters(pToken)) return e;
  if (aSetSampling->given())
    if (auto e = filter::SetSamplingPercentage(pToken, aSetSampling->value())) return e;
  if (*aGetSampling)
    if (auto e = filter::ShowSamplingPercentage(pToken)) return e;
  return {};
}

const Registration sRegistration("filter", cmdFilter);

}  // namespace
}  // namespace cmd
