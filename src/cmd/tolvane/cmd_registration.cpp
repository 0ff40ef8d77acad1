#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "common/output.h"
#include "registration/clone.h"
#include "registration/device.h"
#include "registration/registration.h"

namespace cmd {
namespace {

common::Error cmdRegistration(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aAdd = aFlags.Single("add", "adds a registration with the filename of the app's APK/AAB/IPA",
                             "add specified multiple times", common::ValueIs::Path);
  bool* aAppex = aFlags.Bool("appex", "also register any .ipa app extensions");
  auto* aAddFromDevice = aFlags.Single("addFromDevice",
                                       "adds a registration based on the app last run on the given device ID",
                                       "addFromDevice specified multiple times");
  auto* aExpireAfter = aFlags.Single("expireAfter",
                                     "duration for temporary app registration (e.g. 2d, 3h, 4h30m, 300s)",
                                     "expireAfter specified multiple times");
  bool* aUnversioned = aFlags.Bool("unversioned", "indicates app registration should not be app version specific");
  bool* aBitcode = aFlags.Bool("bitcode", "indicates app .ipa registration is using bitcode");
  bool* aWatchOS = aFlags.Bool("watchOS", "indicates app .ipa registration is for a watchOS app embeddded within it");
  bool* aPlaySigned = aFlags.Bool("playSigned", "indicates Android app being registered will be Google Play signed");
  auto* aVersionName = aFlags.Single("versionName", "set version name of a registered app",
                                     "versionName override specified multiple times");
  auto* aLibraryID = aFlags.Single("libraryID", "specific SDK library ID to register against",
                                   "libraryID option used multiple times");
  bool* aList = aFlags.Bool("list", "list the current app registrations");
  auto* aRemove = aFlags.Single("remove", "removes the specified app registration", "remove option used multiple times");
  auto* aRemoveMatching =
      aFlags.Single("removeMatching", "removes old app registrations for a certain app, with <app-name>,<age (e.g. 90d)>",
                    "remove matching option used multiple times");
  auto* aBundleTool = aFlags.Single("bundletool", "location of bundletool jar file for Android .aab registrations",
                                    "bundletool specified multiple times", common::ValueIs::Path);
  auto* aCloneTo = aFlags.Single(
      "cloneTo", "clone permanent registrations to accounts in specified directory holding delegate .tok files",
      "cloneTo specified multiple times", common::ValueIs::Path);
  auto* aCloneToAccounts = aFlags.Single("cloneToAccounts",
                                         "clone permanent registrations to specified comma separated accounts",
                                         "cloneToAccounts specified multiple times");
  bool* aCloneToAllDelegates =
      aFlags.Bool("cloneToAllDelegateAccounts", "clone permanent registrations to all available delegate accounts");
  auto* aUpdateExpiry = aFlags.Single(
      "updateExpiry", "updates the expiry of specified app registration, either to permanent or to expireAfter value",
      "updateExpiry option used multiple times");
  auto* aCheckSigType = aFlags.Single("checkSigType", "checks the signature type for the given Android APK",
                                      "checkSigType specified multiple times", common::ValueIs::Path);
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  const bool aAdding = aAdd->given();
  if (aExpireAfter->given() && !aAdding && !aAddFromDevice->given() && !aUpdateExpiry->given())
    return common::Fail("expireAfter specified without add, addFromDevice or updateExpiry");
  if (*aPlaySigned && !aAdding && !aAddFromDevice->given())
    return common::Fail("playSigned specified without add or addFromDevice");
  if (*aUnversioned && !aAdding) return common::Fail("unversioned specified without add");
  if (*aBitcode && !aAdding) return common::Fail("bitcode specified without add");
  if (*aWatchOS && !aAdding) return common::Fail("watchOS specified without add");
  if (*aAppex && !aAdding) return common::Fail("appex specified without add");
  if (*aAppex && aVersionName->given()) return common::Fail("versionName cannot be specified with appex");
  if (aVersionName->given() && !aAdding) return common::Fail("versionName specified without add");
  if (aVersionName->given() && *aUnversioned) return common::Fail("versionName and unversioned cannot be used together");
  if (aLibraryID->given() && !aAdding) return common::Fail("libraryID specified without add");

  if (aAdding) {
    registration::RegisterOptions aOptions;
    aOptions.LibraryID = aLibraryID->value();
    aOptions.ExpireAfter = aExpireAfter->value();
    aOptions.VersionName = aVersionName->value();
    aOptions.Unversioned = *aUnversioned;
    aOptions.BundleTool = aBundleTool->value();
    aOptions.Bitcode = *aBitcode;
    aOptions.WatchOS = *aWatchOS;
    aOptions.PlaySigned = *aPlaySigned;
    aOptions.AppExtensions = *aAppex;
    if (auto e = registration::RegisterApp(pToken, aAdd->value(), aOptions))
      return common::Fail("registration failed: " + e.text());
  }
  if (aAddFromDevice->given())
    if (auto e = registration::RegisterAppFromDevice(pToken, aAddFromDevice->value(), aExpireAfter->value(),
                                                     *aPlaySigned))
      return common::Fail("registration failed: " + e.text());
  if (aUpdateExpiry->given())
    if (auto e = registration::UpdateExpiry(pToken, aUpdateExpiry->value(), aExpireAfter->value()))
      return common::Fail("registration update expiry failed: " + e.text());
  if (aRemove->given())
    if (auto e = registration::RemoveAppRegistration(pToken, aRemove->value())) return e;
  if (aRemoveMatching->given()) {
    auto aItems = common::SplitAtCommas(aRemoveMatching->value());
    if (aItems.size() != 2)
      return common::Fail("matching information " + aRemoveMatching->value() + " is not two comma separated items");
    if (auto e = registration::RemoveMatchingRegistrations(pToken, aItems[0], aItems[1])) return e;
  }
  if (*aList)
    if (auto e = registration::ListAppRegistrations(pToken)) return e;
  if (aCloneTo->given()) {
    common::Warn("this option is deprecated and we suggest you migrate to the -cloneToAccounts or "
                 "-cloneToAllDelegateAccounts option instead");
    if (auto e = registration::CloneTo(pToken, aCloneTo->value())) return e;
  }
  if (aCloneToAccounts->given())
    if (auto e = registration::CloneToAccounts(pToken, common::SplitAtCommas(aCloneToAccounts->value()))) return e;
  if (*aCloneToAllDelegates)
    if (auto e = registration::CloneToAllDelegateAccounts(pToken)) return e;
  if (aCheckSigType->given())
    if (auto e = registration::CheckSigType(aCheckSigType->value())) return e;
  return {};
}

const Registration sRegistration("registration", cmdRegistration);

}  // namespace
}  // namespace cmd
