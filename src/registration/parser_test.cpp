/*
 * Tests the package readers against fixture files. APK results are compared with aapt's badging
 * output, and aapt's xmltree dump explains where the two differ on versionName. IPA cases pin
 * which Info.plist is chosen, including the watch, plug-in and two-app layouts. Refusals and the
 * bundle-tool tests pin exact error texts, while the decodeManifestRoot test covers namespace
 * prefixes and malformed XML.
 */
#include "registration/parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>

#include "platform/res_testing.h"
#include "registration/testing.h"

namespace registration {
namespace {

// The versionName attribute as aapt's xmltree shows it when it is a resource
// reference ("@0x7f020001"), else nullopt.
std::optional<std::string> versionNameReference(const std::string& pDir, const std::string& pName) {
  // A missing dump file leaves the stream failed, so getline stops at once and nullopt is
  // returned.
  std::ifstream aIn(pDir + "/xmltree/" + pName + ".txt");
  std::string aLine;
  // Matches only a value of "@0x" followed by exactly eight lowercase hex digits at the end of the
  // line. A literal versionName does not match.
  static const std::regex sRef(R"(A: android:versionName\(0x0101021c\)=(@0x[0-9a-f]{8})$)");
  std::smatch m;
  while (std::getline(aIn, aLine))
    if (std::regex_search(aLine, m, sRef)) return m[1].str();
  return std::nullopt;
}

TEST(NewAppParser, APKsReadAsAaptReadsThem) {
  TV_REQUIRE_REG_FIXTURES(aBase, aExtra);
  for (const std::string& aName : platform::testing::ApkFixtures()) {
    SCOPED_TRACE(aName);
    auto aBadging = platform::testing::ReadBadging(aBase, aName);
    ASSERT_TRUE(aBadging);
    auto aInfo = NewAppParser(aBase + "/" + aName + ".apk", false);
    ASSERT_TRUE(aInfo.ok()) << aInfo.error().text();
    EXPECT_EQ(aInfo->BundleId, aBadging->Package["name"]);
    EXPECT_EQ(aInfo->Build, aBadging->Package["versionCode"]);
    // aapt resolves a referenced versionName; the manifest reader keeps the reference.
    EXPECT_EQ(aInfo->Version, versionNameReference(aBase, aName).value_or(aBadging->Package["versionName"]));
    // Without a label in the default configuration aapt prints no application-label line.
    EXPECT_EQ(aInfo->Name, aBadging->Label.value_or(""));
  }
}

TEST(NewAppParser, LabelAndVersionSpecialCases) {
  TV_REQUIRE_REG_FIXTURES(aBase, aExtra);
  auto aRef = NewAppParser(aBase + "/versionref-unsigned.apk", false);
  ASSERT_TRUE(aRef.ok()) << aRef.error().text();
  EXPECT_EQ(aRef->Version, "@0x7f020001");
  EXPECT_EQ(aRef->Name, "Version Ref App");

  auto aNoDefault = NewAppParser(aBase + "/nodefault-v2.apk", false);
  ASSERT_TRUE(aNoDefault.ok()) << aNoDefault.error().text();
  EXPECT_EQ(aNoDefault->Name, "");
  EXPECT_EQ(aNoDefault->Version, "0.5");

  auto aLiteral = NewAppParser(aBase + "/literal-v2v3.apk", false);
  ASSERT_TRUE(aLiteral.ok()) << aLiteral.error().text();
  // Checks that markup characters and quotes in a literal label come through unescaped.
  EXPECT_EQ(aLiteral->Name, "Literal & <Label> \"quoted\"");
  EXPECT_EQ(aLiteral->Version, "2.0 beta(7)");
}

TEST(NewAppParser, IPAsChooseTheirInfoPlist) {
  TV_REQUIRE_REG_FIXTURES(aBase, aExtra);
  struct Case {
    std::string file;
    bool watch;
    AppInfo want;
  };
  const Case aCases[] = {
      {aBase + "/ios-xml.ipa", false, {"Fixture Display", "com.tolvane.fixture.ios", "1.4.0", "101"}},
      // Binary form, no display name: the bundle name stands in.
      {aBase + "/ios-binary.ipa", false, {"Fixture Binary", "com.tolvane.fixture.iosbin", "1.5.0", "102"}},
      {aBase + "/ios-watch.ipa", false, {"Phone Display", "com.tolvane.fixture.phone", "2.0.0", "201"}},
      {aBase + "/ios-watch.ipa", true, {"Watch App", "com.tolvane.fixture.phone.watchkitapp", "2.0.1", "202"}},
      // The extension's Info.plist under PlugIns/ is never the app's.
      {aBase + "/ios-plugins.ipa", false, {"Host Display", "com.tolvane.fixture.host", "3.0.0", "301"}},
      // Two apps: the later entry wins.
      {aExtra + "/two-apps.ipa", false, {"App B", "com.tolvane.fixture.b", "2.0", "2"}},
      // Binary plist with neither name key: empty name, no error.
      {aExtra + "/bad-ext.ipa", false, {"", "com.tolvane.fixture.badext", "7.0", "7"}},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.file + (c.watch ? " watchOS" : ""));
    auto aInfo = NewAppParser(c.file, c.watch);
    ASSERT_TRUE(aInfo.ok()) << aInfo.error().text();
    EXPECT_EQ(aInfo->Name, c.want.Name);
    EXPECT_EQ(aInfo->BundleId, c.want.BundleId);
    EXPECT_EQ(aInfo->Version, c.want.Version);
    EXPECT_EQ(aInfo->Build, c.want.Build);
  }
}

TEST(NewAppParser, Refusals) {
  TV_REQUIRE_REG_FIXTURES(aBase, aExtra);
  struct Case {
    std::string file;
    bool watch;
    std::string error;
  };
  // Each case pins the full error text: a missing plist for a watch lookup, an open failure, a
  // case-sensitive extension, an unsupported .aab and archives that are not zip files.
  const Case aCases[] = {
      {aBase + "/ios-xml.ipa", true, "info.plist not found"},
      {aBase + "/ios-xml.ipa.missing", false, "open " + aBase + "/ios-xml.ipa.missing: no such file or directory"},
      {aExtra + "/upper.APK", false, "unknown platform"},
      {aExtra + "/bundle.aab", false, "unknown platform"},
      {aExtra + "/notzip.apk", false, "zip: not a zip archive"},
      {aExtra + "/short.apk", false, "zip: not a zip archive"},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.file);
    auto aInfo = NewAppParser(c.file, c.watch);
    ASSERT_FALSE(aInfo.ok());
    EXPECT_EQ(aInfo.error().text(), c.error);
  }
  // An IPA named .apk has no manifest at its root.
  std::string aCopy = ::testing::TempDir() + "/ipa-as.apk";
  // Copies the IPA under an .apk name, so the Android branch runs on an archive that has no root
  // manifest.
  std::ifstream aIn(aBase + "/ios-xml.ipa", std::ios::binary);
  std::ofstream(aCopy, std::ios::binary) << aIn.rdbuf();
  auto aInfo = NewAppParser(aCopy, false);
  ASSERT_FALSE(aInfo.ok());
  EXPECT_EQ(aInfo.error().text(), "AndroidManifest.xml not found");
}

TEST(DecodeManifestRoot, AttributesByLocalNameLastOneWins) {
  auto m = decodeManifestRoot(
      "<?xml version=\"1.0\"?><manifest xmlns:a=\"x\" xmlns:b=\"y\" a:versionName=\"1\" b:versionName=\"2\" "
      "package=\"p\" other=\"o\"><child versionCode=\"9\"/></manifest>");
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->Package, "p");
  EXPECT_EQ(m->VersionName, "2");
  // The child's versionCode is ignored, and the second prefixed versionName overwrites the first.
  EXPECT_EQ(m->VersionCode, "");  // only the root's attributes count

  for (const char* aBad : {"", "not xml", "<manifest package=\"p\">", "<a></b>"}) {
    SCOPED_TRACE(aBad);
    EXPECT_FALSE(decodeManifestRoot(aBad).ok());
  }
}

TEST(ParseAndroidAppBundle, ToolLocationAndFailures) {
  TV_REQUIRE_REG_FIXTURES(aBase, aExtra);
  // Cleared first so the empty option has no environment fallback, whatever the caller's
  // environment holds.
  unsetenv("TOLVANE_BUNDLETOOL");
  auto aNone = parseAndroidAppBundle(aExtra + "/bundle.aab", "");
  ASSERT_FALSE(aNone.ok());
  EXPECT_EQ(aNone.error().text(),
            "bundletool not specified as option or in TOLVANE_BUNDLETOOL environment variable");

  // The file check runs before java, so this nonexistent path fails even though the tool path is
  // bogus too.
  auto aMissing = parseAndroidAppBundle(aExtra + "/none.aab", "/nowhere/bundletool.jar");
  ASSERT_FALSE(aMissing.ok());
  EXPECT_EQ(aMissing.error().text(),
            "cannot open file: open " + aExtra + "/none.aab: no such file or directory");

  // java runs, but the jar does not exist: java exits non-zero.
  setenv("TOLVANE_BUNDLETOOL", "/nowhere/bundletool.jar", 1);
  auto aBadJar = parseAndroidAppBundle(aExtra + "/bundle.aab", "");
  // Unset straight after the call so the variable does not leak into later tests.
  unsetenv("TOLVANE_BUNDLETOOL");
  ASSERT_FALSE(aBadJar.ok());
  EXPECT_EQ(aBadJar.error().text(), "bundletool execution error: exit status 1");
}

}  // namespace
}  // namespace registration
