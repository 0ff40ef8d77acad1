/*
 * Implements the registration command, which adds app registrations from a package file or a
 * device ID, changes their expiry, removes, lists and clones them to other accounts, and checks an
 * Android APK's signature type. cmdRegistration first rejects each modifier option given without
 * the main option it applies to, then runs each requested action in a fixed order against the
 * registration module. Adding builds a RegisterOptions from the modifier flags; the device, expiry
 * and removal actions take their arguments directly. The first failing action ends the run, and
 * actions before it stay applied.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "common/output.h"
#include "registration/clone.h"
#include "registration/device.h"
#include "registration/registration.h"

namespace cmd {
namespace {

// The flags reference must remain the first member, since every later default initializer
// registers its option through it.
struct Options {
  common::FlagSet& flags;
  common::SingleString* add = flags.Single("add", "adds a registration with the filename of the app's APK/AAB/IPA",
                                           "add specified multiple times", common::ValueIs::Path);
  bool* appex = flags.Bool("appex", "also register any .ipa app extensions");
  common::SingleString* addFromDevice =
      flags.Single("addFromDevice", "adds a registration based on the app last run on the given device ID",
                   "addFromDevice specified multiple times");
  common::SingleString* expireAfter =
      flags.Single("expireAfter", "duration for temporary app registration (e.g. 2d, 3h, 4h30m, 300s)",
                   "expireAfter specified multiple times");
  bool* unversioned = flags.Bool("unversioned", "indicates app registration should not be app version specific");
  bool* bitcode = flags.Bool("bitcode", "indicates app .ipa registration is using bitcode");
  bool* watchOS = flags.Bool("watchOS", "indicates app .ipa registration is for a watchOS app embeddded within it");
  bool* playSigned = flags.Bool("playSigned", "indicates Android app being registered will be Google Play signed");
  common::SingleString* versionName = flags.Single("versionName", "set version name of a registered app",
                                                   "versionName override specified multiple times");
  common::SingleString* libraryID = flags.Single("libraryID", "specific SDK library ID to register against");
  bool* list = flags.Bool("list", "list the current app registrations");
  common::SingleString* remove = flags.Single("remove", "removes the specified app registration");
  common::SingleString* removeMatching = flags.Single(
      "removeMatching", "removes old app registrations for a certain app, with <app-name>,<age (e.g. 90d)>",
      "remove matching option used multiple times");
  common::SingleString* bundleTool =
      flags.Single("bundletool", "location of bundletool jar file for Android .aab registrations",
                   "bundletool specified multiple times", common::ValueIs::Path);
  common::SingleString* cloneTo = flags.Single(
      "cloneTo", "clone permanent registrations to accounts in specified directory holding delegate .tok files",
      "cloneTo specified multiple times", common::ValueIs::Path);
  common::SingleString* cloneToAccounts =
      flags.Single("cloneToAccounts", "clone permanent registrations to specified comma separated accounts",
                   "cloneToAccounts specified multiple times");
  bool* cloneToAllDelegates =
      flags.Bool("cloneToAllDelegateAccounts", "clone permanent registrations to all available delegate accounts");
  common::SingleString* updateExpiry = flags.Single(
      "updateExpiry", "updates the expiry of specified app registration, either to permanent or to expireAfter value");
  common::SingleString* checkSigType =
      flags.Single("checkSigType", "checks the signature type for the given Android APK",
                   "checkSigType specified multiple times", common::ValueIs::Path);
};

common::Error cmdRegistration(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                              common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  // Each check below ties a modifier to the actions that use it: expireAfter needs add,
  // addFromDevice or updateExpiry; playSigned needs add or addFromDevice; unversioned, bitcode,
  // watchOS, appex, versionName and libraryID need add. All of them run before any registration
  // call.
  const bool aAdding = o.add->given();
  if (o.expireAfter->given() && !aAdding && !o.addFromDevice->given() && !o.updateExpiry->given())
    return common::Fail("expireAfter specified without add, addFromDevice or updateExpiry");
  if (*o.playSigned && !aAdding && !o.addFromDevice->given())
    return common::Fail("playSigned specified without add or addFromDevice");
  if (*o.unversioned && !aAdding) return common::Fail("unversioned specified without add");
  if (*o.bitcode && !aAdding) return common::Fail("bitcode specified without add");
  if (*o.watchOS && !aAdding) return common::Fail("watchOS specified without add");
  if (*o.appex && !aAdding) return common::Fail("appex specified without add");
  // Two pairs are mutually exclusive: appex with versionName, and versionName with unversioned.
  if (*o.appex && o.versionName->given()) return common::Fail("versionName cannot be specified with appex");
  if (o.versionName->given() && !aAdding) return common::Fail("versionName specified without add");
  if (o.versionName->given() && *o.unversioned)
    return common::Fail("versionName and unversioned cannot be used together");
  if (o.libraryID->given() && !aAdding) return common::Fail("libraryID specified without add");

  if (aAdding) {
    // Every modifier is copied in whether or not it was given, so RegisterApp receives whatever
    // value() yields for an absent option.
    registration::RegisterOptions aOptions;
    aOptions.LibraryID = o.libraryID->value();
    aOptions.ExpireAfter = o.expireAfter->value();
    aOptions.VersionName = o.versionName->value();
    aOptions.Unversioned = *o.unversioned;
    aOptions.BundleTool = o.bundleTool->value();
    aOptions.Bitcode = *o.bitcode;
    aOptions.WatchOS = *o.watchOS;
    aOptions.PlaySigned = *o.playSigned;
    aOptions.AppExtensions = *o.appex;
    // The error text is prefixed, so a failure reading "x" is reported as "registration failed:
    // x".
    if (auto e = registration::RegisterApp(pToken, o.add->value(), aOptions))
      return common::Fail("registration failed: " + e.text());
  }
  // Only expireAfter and playSigned are forwarded for a device registration; the add-only
  // modifiers were already rejected when add is absent.
  if (o.addFromDevice->given())
    if (auto e = registration::RegisterAppFromDevice(pToken, o.addFromDevice->value(), o.expireAfter->value(),
                                                     *o.playSigned))
      return common::Fail("registration failed: " + e.text());
  // The new expiry comes from -expireAfter; whether that option was given is not checked here.
  if (o.updateExpiry->given())
    if (auto e = registration::UpdateExpiry(pToken, o.updateExpiry->value(), o.expireAfter->value()))
      return common::Fail("registration update expiry failed: " + e.text());
  if (o.remove->given())
    if (auto e = registration::RemoveAppRegistration(pToken, o.remove->value())) return e;
  // The value must split into exactly two comma separated items, app name then age; for example
  // myapp,90d passes myapp and 90d, while myapp alone is rejected.
  if (o.removeMatching->given()) {
    auto aItems = common::SplitAtCommas(o.removeMatching->value());
    if (aItems.size() != 2)
      return common::Fail("matching information " + o.removeMatching->value() + " is not two comma separated items");
    if (auto e = registration::RemoveMatchingRegistrations(pToken, aItems[0], aItems[1])) return e;
  }
  // Listing follows the add, expiry and removal steps, so it shows the registrations as this run
  // left them.
  if (*o.list)
    if (auto e = registration::ListAppRegistrations(pToken)) return e;
  // The warning is printed first and the clone still runs.
  if (o.cloneTo->given()) {
    common::Warn("this option is deprecated and we suggest you migrate to the -cloneToAccounts or "
                 "-cloneToAllDelegateAccounts option instead");
    if (auto e = registration::CloneTo(pToken, o.cloneTo->value())) return e;
  }
  // The accounts list is split at commas and handed over as separate items.
  if (o.cloneToAccounts->given())
    if (auto e = registration::CloneToAccounts(pToken, common::SplitAtCommas(o.cloneToAccounts->value()))) return e;
  if (*o.cloneToAllDelegates)
    if (auto e = registration::CloneToAllDelegateAccounts(pToken)) return e;
  // Signature type checking takes only the file path and no token.
  if (o.checkSigType->given())
    if (auto e = registration::CheckSigType(o.checkSigType->value())) return e;
  return {};
}

}  // namespace

extern const Command sRegistrationCommand = {
    .word = "registration",
    .description = "manage app registrations for the account",
    .declare = DeclareOptions<Options>,
    .run = cmdRegistration,
};

}  // namespace cmd
