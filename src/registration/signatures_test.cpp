/*
 * Runs the package-signature code against prebuilt fixture files and small archives written at run
 * time. The signing-block search is compared with offsets and digests read from expected.json,
 * with fixed error texts for broken files, and with hand-built end-of-central-directory records.
 * Further tables cover team-identifier choice, library-ID lookup, registration IDs and the
 * check-signature-type messages, with printed output captured and compared exactly. Tests that
 * need fixtures skip when the fixture directories are absent.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "registration/registration.h"
#include "registration/testing.h"

namespace registration {
namespace {

using testing::CapturedOutput;

// This text must match, byte for byte, what the signature calculation prints when no V2 block is
// found.
const char* sUnsignedWarning =
    "WARNING:\n"
    "  Your app has not been signed using the V2 signature scheme. We strongly recommend\n"
    "  moving to the V2 signature scheme (see https://source.android.com/docs/security/features/apksigning/v2).\n"
    "  App signing details are at https://developer.android.com/studio/publish/app-signing.\n"
    "  Your app WILL NOT be recognized correctly by Tolvane when released through the Play Store.\n"
    "  Continuing with registration anyway...\n";

// A name is looked for in the base fixture directory first and falls back to the registration
// directory, without checking that the second exists.
std::string fixturePath(const std::string& pBase, const std::string& pExtra, const std::string& pName) {
  std::string aPath = pBase + "/" + pName;
  return std::ifstream(aPath) ? aPath : pExtra + "/" + pName;
}

// Offsets and digests from an independent reading of each file (expected.json).
TEST(GetAPKV2SigBlockStart, AgreesWithAnIndependentReading) {
  TV_REQUIRE_REG_FIXTURES(aBase, aExtra);
  auto aExpected = testing::readJSONFile(aExtra + "/expected.json");
  // Requiring at least 10 entries keeps an empty or truncated expected.json from passing with no
  // checks at all.
  ASSERT_GE(aExpected.size(), 10u);
  for (const auto& [aName, aWant] : aExpected.items()) {
    SCOPED_TRACE(aName);
    std::string aPath = fixturePath(aBase, aExtra, aName);
    auto aStart = GetAPKV2SigBlockStart(aPath);
    ASSERT_TRUE(aStart.ok()) << aStart.error().text();
    EXPECT_EQ(aStart->Offset, aWant["offset"].get<int64_t>());
    EXPECT_EQ(aStart->Found, aWant["found"].get<bool>());

    // Output is captured so the warning can be compared: empty for signed files, the full warning
    // otherwise.
    CapturedOutput aOut;
    auto aSig = getAndroidAPKSignature(aPath, AppInfo{});
    ASSERT_TRUE(aSig.ok()) << aSig.error().text();
    EXPECT_EQ(*aSig, aWant["signature"].get<std::string>());
    EXPECT_EQ(aOut.Text(), aWant["found"].get<bool>() ? "" : sUnsignedWarning);
  }
}

TEST(GetAPKV2SigBlockStart, SigningSchemesAndSampling) {
  TV_REQUIRE_REG_FIXTURES(aBase, aExtra);
  // v1 only has no signing block; v2 and v2+v3 have one.
  for (auto [aName, aFound] : {std::pair{"labelres-v1.apk", false}, {"versionref-unsigned.apk", false},
                               {"labelres-v2.apk", true}, {"literal-v2v3.apk", true}, {"comment-8192.apk", true}}) {
    SCOPED_TRACE(aName);
    auto aStart = GetAPKV2SigBlockStart(fixturePath(aBase, aExtra, aName));
    ASSERT_TRUE(aStart.ok()) << aStart.error().text();
    EXPECT_EQ(aStart->Found, aFound);
  }
  // Up to 512 KiB the whole region is hashed, one byte more samples: the
  // sampled digest of 524289 bytes is not the digest of the whole file.
  CapturedOutput aOut;
  auto aExact = getAndroidAPKSignature(aExtra + "/exact-512k.apk", AppInfo{});
  auto aOver = getAndroidAPKSignature(aExtra + "/over-512k.apk", AppInfo{});
  ASSERT_TRUE(aExact.ok() && aOver.ok());
  auto readAll = [](const std::string& pPath) {
    std::ifstream aIn(pPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(aIn)), {});
  };
  // Size checks confirm each fixture sits on its side of the 524288-byte limit.
  ASSERT_EQ(readAll(aExtra + "/exact-512k.apk").size(), 524288u);
  EXPECT_EQ(*aExact, sha256Base64(readAll(aExtra + "/exact-512k.apk")));
  std::string aWhole = readAll(aExtra + "/over-512k.apk");
  ASSERT_EQ(aWhole.size(), 524289u);
  EXPECT_NE(*aOver, sha256Base64(aWhole));
  std::string aSlices;
  // With 524289 bytes the stride is 8192 and nothing is skipped, so the 64 slices are simply the
  // first 524288 bytes.
  for (int k = 0; k < 64; ++k) aSlices += aWhole.substr(size_t(k) * 8192, 8192);
  EXPECT_EQ(*aOver, sha256Base64(aSlices));
}

TEST(GetAPKV2SigBlockStart, Errors) {
  TV_REQUIRE_REG_FIXTURES(aBase, aExtra);
  struct Case {
    std::string file;
    std::string error;
  };
  // Each file must fail with exactly this text; a 8193-byte comment exceeds the search, while the
  // 8192-byte one passes above.
  const Case aCases[] = {
      {aExtra + "/short.apk", "error seeking while looking for central directory block"},
      {aExtra + "/notzip.apk", "error seeking while looking for central directory block"},
      {aExtra + "/comment-8193.apk", "maximum search iterations reached looking for central directory block"},
      {aExtra + "/sizemismatch-v2.apk", "V2 signature block size mismatch"},
      {aExtra + "/missing.apk", "open " + aExtra + "/missing.apk: no such file or directory"},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.file);
    auto aStart = GetAPKV2SigBlockStart(c.file);
    ASSERT_FALSE(aStart.ok());
    EXPECT_EQ(aStart.error().text(), c.error);
  }
}

// Hand-made archives for the steps past the end-of-central-directory record.
TEST(GetAPKV2SigBlockStart, BrokenDirectoryPointers) {
  // Files go in the test framework's temporary directory and are overwritten on each run.
  auto write = [](const std::string& pName, const std::string& pData) {
    std::string aPath = ::testing::TempDir() + "/" + pName;
    std::ofstream(aPath, std::ios::binary) << pData;
    return aPath;
  };
  // Builds a 22-byte end-of-central-directory record: signature, 12 zero bytes, the directory
  // offset in little-endian order, then a zero comment length.
  auto eocd = [](uint32_t pCentralDir) {
    std::string r("PK\x05\x06", 4);
    r += std::string(12, '\0');
    for (int i = 0; i < 4; ++i) r += char((pCentralDir >> (8 * i)) & 0xff);
    r += std::string(2, '\0');
    return r;
  };
  struct Case {
    std::string data;
    std::string error;
  };
  std::string aCD("PK\x01\x02", 4);
  // In order: the offset points past the end of the file; the offset points at bytes other than a
  // directory signature; the directory starts at 0, leaving no room for the 24-byte trailer; and
  // the trailer's size field is far larger than the 24 bytes before the directory.
  const Case aCases[] = {
      {eocd(5000), "error reading central directory signature"},
      {"XXXX" + eocd(0), "central directory start magic number incorrect"},
      // A directory too close to the start for a signing block trailer.
      {aCD + eocd(0), "error seeking to start of V2 signature block"},
      // The trailer claims a block larger than what precedes it.
      {std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) + "APK Sig Block 42" + aCD + eocd(24),
       "error seeking to start of V2 signature block"},
  };
  for (size_t i = 0; i < std::size(aCases); ++i) {
    SCOPED_TRACE(i);
    auto aStart = GetAPKV2SigBlockStart(write("broken" + std::to_string(i) + ".apk", aCases[i].data));
    ASSERT_FALSE(aStart.ok());
    EXPECT_EQ(aStart.error().text(), aCases[i].error);
  }
  // Smallest signing block: its two size fields agree.
  std::string aBlock = std::string("\x18\0\0\0\0\0\0\0", 8) + std::string("\x18\0\0\0\0\0\0\0", 8) + "APK Sig Block 42";
  auto aFound = GetAPKV2SigBlockStart(write("minimal.apk", "pre" + aBlock + aCD + eocd(3 + 32)));
  ASSERT_TRUE(aFound.ok()) << aFound.error().text();
  EXPECT_TRUE(aFound->Found);
  EXPECT_EQ(aFound->Offset, 3);
}

// The two fixed strings are the expected digests of the versioned and unversioned texts.
TEST(Signatures, AppIDAndAppleDigests) {
  // Digests of the texts named, computed elsewhere (sha256 | base64).
  AppInfo aInfo{"Name", "com.example.app", "1.2", "34"};
  EXPECT_EQ(getAndroidAppIDSignature(aInfo, false), sha256Base64("com.example.app1.2(34)"));
  EXPECT_EQ(sha256Base64("com.example.app1.2(34)"), "bXIfUpeEJ/EAzDtTCK1e+96ECQ5shiLy1xja/wKwU5w=");
  EXPECT_EQ(getAndroidAppIDSignature(aInfo, true), "ikZOBb8DevJDIgDIaHRV/NHgqATWnIow0p2ln1hKx38=");

  TV_REQUIRE_REG_FIXTURES(aBase, aExtra);
  AppInfo aIOS{"Fixture Display", "com.tolvane.fixture.ios", "1.4.0", "101"};
  // The team ID comes from the fixture's profile, and the signature is the digest of the bundle
  // ID, the version and that team.
  auto aSig = getAppleAppSignature(aBase + "/ios-xml.ipa", aIOS, false, false, false);
  ASSERT_TRUE(aSig.ok()) << aSig.error().text();
  EXPECT_EQ(aSig->TeamID, "ABCDE12345");
  EXPECT_EQ(aSig->Signature, sha256Base64("com.tolvane.fixture.ios1.4.0ABCDE12345"));
  auto aUnversioned = getAppleAppSignature(aBase + "/ios-xml.ipa", aIOS, false, false, true);
  ASSERT_TRUE(aUnversioned.ok());
  EXPECT_EQ(aUnversioned->Signature, sha256Base64("com.tolvane.fixture.iosABCDE12345"));
}

TEST(Signatures, RegistrationID) {
  EXPECT_EQ(registrationID("q1w2", "com.example.app", "1.2 beta(34)", "5678"), "q1w2com.example.app-1.2beta[34]-5678");
  // Only spaces are removed, and every bracket becomes a square one in whichever part it appears.
  EXPECT_EQ(registrationID("a (b)", "n m", "*", "l (1)"), "a[b]nm-*-l[1]");
  ExistingAppReg aReg;
  aReg.AppSignature = "s+/=";
  aReg.AppName = "app";
  aReg.AppVersion = "2(3)";
  aReg.LibraryID = "9";
  EXPECT_EQ(getAppUniqueSignature(aReg), "s+/=app-2[3]-9");
}

// The cases cover choosing by watch flag, picking the shortest of several profiles with or without
// the warning, a profile with two teams, and each failure message.
TEST(TeamIdentifier, ProfileChoiceAndContents) {
  TV_REQUIRE_REG_FIXTURES(aBase, aExtra);
  struct Case {
    std::string file;
    bool watch, allowMultiple;
    std::string team, output, error;
  };
  const Case aCases[] = {
      {aBase + "/ios-xml.ipa", false, false, "ABCDE12345", "", ""},
      {aBase + "/ios-watch.ipa", false, false, "PHONE12345", "", ""},
      {aBase + "/ios-watch.ipa", true, false, "WATCH12345", "", ""},
      {aBase + "/ios-plugins.ipa", false, false, "HOST123456",
       "WARNING: multiple embedded.mobileprovision files found, using Payload/X.app/embedded.mobileprovision (app may "
       "have extensions)\n",
       ""},
      {aBase + "/ios-plugins.ipa", false, true, "HOST123456", "", ""},
      {aExtra + "/two-teams.ipa", false, false, "FIRST12345",
       "multiple TeamIdentifiers found in Payload/T.app/embedded.mobileprovision, using the first one\n", ""},
      {aBase + "/ios-xml.ipa", true, false, "", "", "app does not contain an embedded.mobileprovision file"},
      {aExtra + "/no-team.ipa", false, false, "", "", "cannot find TeamIdentifier in Payload/N.app/embedded.mobileprovision"},
      {aExtra + "/no-plist.ipa", false, false, "", "", "cannot find plist in Payload/N.app/embedded.mobileprovision"},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.file + (c.watch ? " watchOS" : ""));
    CapturedOutput aOut;
    auto aTeam = getTeamIdentifier(c.file, c.watch, c.allowMultiple);
    if (c.error.empty()) {
      ASSERT_TRUE(aTeam.ok()) << aTeam.error().text();
      EXPECT_EQ(*aTeam, c.team);
    } else {
      ASSERT_FALSE(aTeam.ok());
      EXPECT_EQ(aTeam.error().text(), c.error);
    }
    EXPECT_EQ(aOut.Text(), c.output);
  }
}

// The cases cover APK, bundle and iOS layouts, the watch filter, a file with the SDK included
// twice, an unparsable plist and an empty ID.
TEST(LibraryID, ConfigurationFiles) {
  TV_REQUIRE_REG_FIXTURES(aBase, aExtra);
  struct Case {
    std::string file;
    bool watch;
    std::string id, output, error;
  };
  const Case aCases[] = {
      {aBase + "/labelres-v2.apk", false, "lib-labelres-0001", "", ""},
      {aExtra + "/bundle.aab", false, "lib-aab-0001", "", ""},
      {aBase + "/ios-watch.ipa", false, "lib-phone-0003", "", ""},
      {aBase + "/ios-watch.ipa", true, "lib-watch-0004", "", ""},
      // The Android configuration counts whatever the watchOS flag says.
      {aBase + "/labelres-v2.apk", true, "lib-labelres-0001", "", ""},
      {aBase + "/ios-xml.ipa", true, "", "", "app does not contain an Tolvane SDK"},
      {aExtra + "/bundle-nosdk.aab", false, "", "", "app does not contain an Tolvane SDK"},
      {aExtra + "/twosdk.apk", false, "",
       "WARNING: found Tolvane configuration file at assets/zrconfig.JSON\n"
       "WARNING: found Tolvane configuration file at Payload/X.app/Frameworks/Tolvane.framework/zrconfig.plist\n",
       "Tolvane SDK included more than once"},
      {aExtra + "/bad-sdk.ipa", false, "", "",
       "app file Payload/S.app/Frameworks/Tolvane.framework/zrconfig.plist is not a valid plist"},
      {aExtra + "/empty-lib.ipa", false, "", "", "libraryID could not be extracted"},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.file + (c.watch ? " watchOS" : ""));
    CapturedOutput aOut;
    auto aID = getLibraryID(c.file, c.watch);
    if (c.error.empty()) {
      ASSERT_TRUE(aID.ok()) << aID.error().text();
      EXPECT_EQ(*aID, c.id);
    } else {
      ASSERT_FALSE(aID.ok());
      EXPECT_EQ(aID.error().text(), c.error);
    }
    EXPECT_EQ(aOut.Text(), c.output);
  }
}

// Both the lines are printed in call order into one capture; an uppercase suffix and a short file
// give their error texts.
TEST(CheckSigType, Messages) {
  TV_REQUIRE_REG_FIXTURES(aBase, aExtra);
  {
    CapturedOutput aOut;
    EXPECT_FALSE(CheckSigType(aBase + "/labelres-v2.apk"));
    EXPECT_FALSE(CheckSigType(aBase + "/labelres-v1.apk"));
    EXPECT_EQ(aOut.Text(),
              "app has a V2 or later signature and can be used with app signing certificates\n"
              "app is unsigned or has a V1 signature and cannot be used with app signing certificates\n");
  }
  EXPECT_EQ(CheckSigType(aExtra + "/upper.APK").text(), "-checkSigType can only check the APKs");
  EXPECT_EQ(CheckSigType(aExtra + "/short.apk").text(),
            "analysis failed: error seeking while looking for central directory block");
}

}  // namespace
}  // namespace registration
