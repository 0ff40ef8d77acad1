#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "common/output.h"
#include "platform/url.h"
#include "sdk/configuration.h"
#include "sdk/libraries.h"
#include "sdk/library.h"

namespace cmd {
namespace {

common::Error cmdSDK(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aLibraryID =
      aFlags.Single("libraryID", "specific SDK library ID to get", "libraryID option used multiple times");
  auto* aGetConfig = aFlags.Single("getConfig", "writes extended SDK configuration to specified file",
                                   "getConfig option used multiple times", common::ValueIs::Path);
  bool* aGetConfigString = aFlags.Bool("getConfigString", "gets the SDK configuration string");
  auto* aGetLibrary = aFlags.Single(
      "getLibrary",
      "writes SDK library package to specified path, .aar for Android or .zip/.framework/.xcframework for "
      "iOS/watchOS",
      "getLibrary used multiple times", common::ValueIs::Path);
  bool* aBitcode = aFlags.Bool("bitcode", "get a bitcode SDK library for iOS");
  bool* aWatchOS = aFlags.Bool("watchOS", "get a watchOS SDK library");
  bool* aSimulator = aFlags.Bool("simulator", "get a simulator compatible library for iOS/watchOS .zip/.framework");
  bool* aAccessedURLs = aFlags.Bool("accessedURLs", "gets the list of URLs the SDK may access");
  bool* aList = aFlags.Bool("list", "lists all of the SDK versions that are available");
  auto* aBitcodeAdd = aFlags.Single("bitcodeAdd", "adds the given SDK ID as being used in bitcode mode",
                                    "bitcodeAdd option used multiple times");
  auto* aBitcodeRemove = aFlags.Single("bitcodeRemove", "removes the given SDK ID as no longer using bitcode mode",
                                       "bitcodeRemove option used multiple times");
  bool* aBitcodeList = aFlags.Bool("bitcodeList", "lists all of the SDK IDs that are in bitcode mode");
  auto* aSetConfigOptions = aFlags.Single("setConfigOptions", "sets the comma separated list of configuration options",
                                          "setConfigOptions used multiple times");
  bool* aGetConfigOptions = aFlags.Bool("getConfigOptions", "gets the list of configuration options");
  auto* aGetClientPackage =
      aFlags.Single("getClientPackage", "writes package specified with -packageID to the specified file",
                    "getClientPackage used multiple times", common::ValueIs::Path);
  auto* aPackageID = aFlags.Single("packageID", "specific package ID to be used in conjunction with -getClientPackage",
                                   "packageID option used multiple times");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  if (aLibraryID->given() && !aGetLibrary->given()) return common::Fail("libraryID specified without getLibrary");
  if (*aBitcode && !aGetLibrary->given()) return common::Fail("bitcode specified without getLibrary");
  if (*aWatchOS && !aGetLibrary->given()) return common::Fail("watchOS specified without getLibrary");
  if (*aWatchOS && *aBitcode) return common::Fail("bitcode is not supported for watchOS");
  if (aPackageID->given() && !aGetClientPackage->given())
    return common::Fail("packageID specified without getClientPackage");
  if (aGetClientPackage->given() && !aPackageID->given())
    return common::Fail("getClientPackage specified without packageID");
  if (aLibraryID->given())
    if (auto s = platform::PathSegment(aLibraryID->value(), "libraryID option"); !s) return s.error();
  if (aPackageID->given())
    if (auto s = platform::PathSegment(aPackageID->value(), "packageID option"); !s) return s.error();

  if (aGetConfig->given())
    if (auto e = sdk::GetConfigurationJWT(pToken, aGetConfig->value())) return e;
  if (*aGetConfigString)
    if (auto e = sdk::GetConfigurationString(pToken)) return e;
  if (aGetLibrary->given())
    if (auto e = sdk::GetLibrary(pToken, aGetLibrary->value(), *aBitcode, *aWatchOS, *aSimulator,
                                 aLibraryID->value()))
      return e;
  if (*aAccessedURLs)
    if (auto e = sdk::AccessedURLs(pToken)) return e;
  if (*aList)
    if (auto e = sdk::ShowLibraries(pToken)) return e;
  if (aBitcodeAdd->given()) {
    if (auto e = sdk::UpdateBitcodeUsage(pToken, aBitcodeAdd->value(), true)) return e;
    common::Println("bitcode mode enabled for SDK " + aBitcodeAdd->value());
  }
  if (aBitcodeRemove->given()) {
    if (auto e = sdk::UpdateBitcodeUsage(pToken, aBitcodeRemove->value(), false)) return e;
    common::Println("bitcode mode disabled for SDK " + aBitcodeRemove->value());
  }
  if (*aBitcodeList)
    if (auto e = sdk::ShowBitcodeLibraries(pToken)) return e;
  if (aSetConfigOptions->given())
    if (auto e = sdk::SetConfigOptions(pToken, common::SplitAtCommas(aSetConfigOptions->value()))) return e;
  if (*aGetConfigOptions)
    if (auto e = sdk::ShowConfigOptions(pToken)) return e;
  if (aGetClientPackage->given())
    if (auto e = sdk::GetClientPackage(pToken, aGetClientPackage->value(), aPackageID->value())) return e;
  return {};
}

const Registration sRegistration("sdk", cmdSDK);

}  // namespace
}  // namespace cmd
