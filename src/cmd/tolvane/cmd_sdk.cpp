/*
 * Implements the sdk command, which fetches SDK configuration, library packages and client
 * packages and manages bitcode usage and configuration options through the sdk module. cmdSDK
 * rejects modifiers given without their main option, checks the libraryID and packageID values
 * with platform::PathSegment, and only then runs each requested action in a fixed order. Library
 * fetching combines getLibrary with the bitcode, watchOS, simulator and libraryID options, and a
 * client package needs both getClientPackage and packageID. The first failing action ends the run.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "common/output.h"
#include "platform/url.h"
#include "sdk/configuration.h"
#include "sdk/libraries.h"
#include "sdk/library.h"

namespace cmd {
namespace {

// flags must stay first, as each later default initializer registers its option through it.
struct Options {
  common::FlagSet& flags;
  common::SingleString* libraryID = flags.Single("libraryID", "specific SDK library ID to get");
  common::SingleString* getConfig =
      flags.Single("getConfig", "writes extended SDK configuration to specified file", common::ValueIs::Path);
  bool* getConfigString = flags.Bool("getConfigString", "gets the SDK configuration string");
  common::SingleString* getLibrary =
      flags.Single("getLibrary",
                   "writes SDK library package to specified path, .aar for Android or .zip/.framework/.xcframework for "
                   "iOS/watchOS",
                   "getLibrary used multiple times", common::ValueIs::Path);
  bool* bitcode = flags.Bool("bitcode", "get a bitcode SDK library for iOS");
  bool* watchOS = flags.Bool("watchOS", "get a watchOS SDK library");
  bool* simulator = flags.Bool("simulator", "get a simulator compatible library for iOS/watchOS .zip/.framework");
  bool* accessedURLs = flags.Bool("accessedURLs", "gets the list of URLs the SDK may access");
  bool* list = flags.Bool("list", "lists all of the SDK versions that are available");
  common::SingleString* bitcodeAdd = flags.Single("bitcodeAdd", "adds the given SDK ID as being used in bitcode mode");
  common::SingleString* bitcodeRemove =
      flags.Single("bitcodeRemove", "removes the given SDK ID as no longer using bitcode mode");
  bool* bitcodeList = flags.Bool("bitcodeList", "lists all of the SDK IDs that are in bitcode mode");
  common::SingleString* setConfigOptions =
      flags.Single("setConfigOptions", "sets the comma separated list of configuration options",
                   "setConfigOptions used multiple times");
  bool* getConfigOptions = flags.Bool("getConfigOptions", "gets the list of configuration options");
  common::SingleString* getClientPackage =
      flags.Single("getClientPackage", "writes package specified with -packageID to the specified file",
                   "getClientPackage used multiple times", common::ValueIs::Path);
  common::SingleString* packageID =
      flags.Single("packageID", "specific package ID to be used in conjunction with -getClientPackage");
};

common::Error cmdSDK(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                     common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  // libraryID, bitcode and watchOS only shape the -getLibrary download, so each one alone is an
  // error; watchOS with bitcode is refused outright.
  if (o.libraryID->given() && !o.getLibrary->given()) return common::Fail("libraryID specified without getLibrary");
  if (*o.bitcode && !o.getLibrary->given()) return common::Fail("bitcode specified without getLibrary");
  if (*o.watchOS && !o.getLibrary->given()) return common::Fail("watchOS specified without getLibrary");
  if (*o.watchOS && *o.bitcode) return common::Fail("bitcode is not supported for watchOS");
  // packageID and getClientPackage require each other, so the two checks together make the pair
  // all or nothing.
  if (o.packageID->given() && !o.getClientPackage->given())
    return common::Fail("packageID specified without getClientPackage");
  if (o.getClientPackage->given() && !o.packageID->given())
    return common::Fail("getClientPackage specified without packageID");
  // Both IDs are checked by platform::PathSegment, with a label naming the option, before any
  // request is made; its error is returned as is.
  if (o.libraryID->given())
    if (auto s = platform::PathSegment(o.libraryID->value(), "libraryID option"); !s) return s.error();
  if (o.packageID->given())
    if (auto s = platform::PathSegment(o.packageID->value(), "packageID option"); !s) return s.error();

  if (o.getConfig->given())
    if (auto e = sdk::GetConfigurationJWT(pToken, o.getConfig->value())) return e;
  if (*o.getConfigString)
    if (auto e = sdk::GetConfigurationString(pToken)) return e;
  // simulator is passed here without any dependency check above.
  if (o.getLibrary->given())
    if (auto e =
            sdk::GetLibrary(pToken, o.getLibrary->value(), *o.bitcode, *o.watchOS, *o.simulator, o.libraryID->value()))
      return e;
  if (*o.accessedURLs)
    if (auto e = sdk::AccessedURLs(pToken)) return e;
  if (*o.list)
    if (auto e = sdk::ShowLibraries(pToken)) return e;
  // The confirmation is printed only after the update succeeds; bitcodeAdd runs before
  // bitcodeRemove, so naming one ID in both leaves the remove as the last request.
  if (o.bitcodeAdd->given()) {
    if (auto e = sdk::UpdateBitcodeUsage(pToken, o.bitcodeAdd->value(), true)) return e;
    common::Println("bitcode mode enabled for SDK " + o.bitcodeAdd->value());
  }
  if (o.bitcodeRemove->given()) {
    if (auto e = sdk::UpdateBitcodeUsage(pToken, o.bitcodeRemove->value(), false)) return e;
    common::Println("bitcode mode disabled for SDK " + o.bitcodeRemove->value());
  }
  if (*o.bitcodeList)
    if (auto e = sdk::ShowBitcodeLibraries(pToken)) return e;
  // The comma separated value is split into a list before being set; the get step that follows
  // shows the result of this run.
  if (o.setConfigOptions->given())
    if (auto e = sdk::SetConfigOptions(pToken, common::SplitAtCommas(o.setConfigOptions->value()))) return e;
  if (*o.getConfigOptions)
    if (auto e = sdk::ShowConfigOptions(pToken)) return e;
  // Runs last; packageID was already required and checked above.
  if (o.getClientPackage->given())
    if (auto e = sdk::GetClientPackage(pToken, o.getClientPackage->value(), o.packageID->value())) return e;
  return {};
}

}  // namespace

extern const Command sSDKCommand = {
    .word = "sdk",
    .description = "get Tolvane SDKs and initial configurations for them",
    .declare = DeclareOptions<Options>,
    .run = cmdSDK,
};

}  // namespace cmd
