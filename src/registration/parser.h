// Reading the facts that identify an app build from its package file: APK,
// App Bundle (through the external bundle tool) and iOS app archive.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace registration {

struct AppInfo {
  std::string Name;      // display name; may be empty
  std::string BundleId;  // Android package name or iOS bundle identifier
  std::string Version;   // versionName / CFBundleShortVersionString
  std::string Build;     // versionCode / CFBundleVersion
};

// Reads an .apk or .ipa file; with pWatchOS the Info.plist of the watch app
// embedded in an .ipa is read instead of the main app's.
common::Result<AppInfo> NewAppParser(const std::string& pPath, bool pWatchOS);

// Reads an .aab file with the bundle tool at pBundleTool (or, when empty, the
// one named by TOLVANE_BUNDLETOOL) run under java.
common::Result<AppInfo> parseAndroidAppBundle(const std::string& pPath, const std::string& pBundleTool);

// The steps above, for the package's own tests.
common::Result<AppInfo> parseAndroidManifest(std::string_view pBinaryManifest);
common::Result<AppInfo> parseIpaFile(std::string_view pPlist);

// The three attributes of a manifest's root element, matched by local name.
struct androidManifest {
  std::string Package;
  std::string VersionName;
  std::string VersionCode;
};
common::Result<androidManifest> decodeManifestRoot(std::string_view pXML);

}  // namespace registration
