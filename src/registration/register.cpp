// Registering a package file, with the app extensions inside an .ipa.
#include <cctype>
#include <limits>

#include "common/duration.h"
#include "common/http.h"
#include "common/output.h"
#include "platform/system.h"
#include "platform/zip.h"
#include "registration/plist.h"
#include "registration/registration.h"

namespace registration {

namespace {

using common::sNanosPerSecond;

// True when pText ends with pSuffix; the size check comes first, so the subtraction cannot wrap:
// endsWith("a", ".apk") is false without comparing.
bool endsWith(std::string_view pText, std::string_view pSuffix) {
  return pText.size() >= pSuffix.size() && pText.compare(pText.size() - pSuffix.size(), pSuffix.size(), pSuffix) == 0;
}

// Reads a decimal integer the way a scan format's %d does: leading spaces,
// an optional sign, digits; false when there are none or they overflow.
bool scanInteger(const std::string& pText, size_t& pPos, int64_t& pValue) {
  // The position is copied, so pPos moves only when a number is read; on failure the caller's
  // position is left unchanged.
  size_t i = pPos;
  while (i < pText.size() && std::isspace((unsigned char)pText[i])) ++i;
  bool aNegative = false;
  if (i < pText.size() && (pText[i] == '+' || pText[i] == '-')) aNegative = pText[i++] == '-';
  size_t aStart = i;
  uint64_t aValue = 0;
  // A negative value may reach one more than the positive limit, because int64_t goes down to
  // -9223372036854775808 but only up to 9223372036854775807.
  const uint64_t aLimit = aNegative ? (uint64_t)std::numeric_limits<int64_t>::max() + 1
                                    : (uint64_t)std::numeric_limits<int64_t>::max();
  while (i < pText.size() && std::isdigit((unsigned char)pText[i])) {
    unsigned aDigit = (unsigned)(pText[i] - '0');
    // Checked before multiplying, so the value never passes the limit. With the positive limit,
    // 922337203685477580 followed by 8 is refused, since (limit - 8) / 10 is 922337203685477579;
    // followed by 7 it gives the maximum.
    if (aValue > (aLimit - aDigit) / 10) return false;
    aValue = aValue * 10 + aDigit;
    ++i;
  }
  // A sign or spaces with no digits after them fail, so "+" is not read as zero.
  if (i == aStart) return false;
  // The magnitude is negated as an unsigned value, so a magnitude of 2^63 with a minus sign
  // becomes the most negative int64_t.
  pValue = aNegative ? (int64_t)(0 - aValue) : (int64_t)aValue;
  pPos = i;
  return true;
}

__int128 versionNumber(const std::vector<int64_t>& pNumbers) {
  return (__int128)pNumbers[0] * 1000000 + (__int128)pNumbers[1] * 1000 + pNumbers[2];
}

}  // namespace

// A registration POST: 201 is success; otherwise the reply's message, with
// 409 (a conflict) told apart from other refusals.
common::Error postRegistration(const common::ManagementToken& pToken, const AppRegistration& pReg,
                               std::string* pReplyBody) {
  auto aResponse =
      common::DoHTTPRequest(pToken, "POST", "/registrations/registerapp/", common::EncodeJSON(ToJSON(pReg)));
  // A transport failure is passed on as it is, before any status is looked at.
  if (aResponse.error) return aResponse.error;
  if (aResponse.status == 201) {
    if (pReplyBody) *pReplyBody = aResponse.body;
    return {};
  }
  std::string aMessage = common::GetResponseErrorMessage(aResponse.body);
  if (!aMessage.empty()) return common::Fail((aResponse.status == 409 ? "status: " : "error: ") + aMessage);
  return common::Fail("error: " + common::ReasonPhrase(aResponse.status) + ", while performing registration");
}

std::string expiresText(int64_t pExpiryTime) {
  return pExpiryTime != 0 ? ", expires " + platform::FormatLocalTime(pExpiryTime) : "";
}

int64_t parseDurationNanos(const std::string& pText) { return common::ParseDurationNanos(pText); }

common::Result<int64_t> expiryTimeFrom(const std::string& pExpireAfter) {
  if (pExpireAfter.empty()) return int64_t(0);
  // parseDurationNanos gives 0 both for unreadable text and for an overflowing total, so "0s",
  // "x5d" and "293y" are all refused here.
  int64_t aDuration = parseDurationNanos(pExpireAfter);
  if (aDuration == 0) return common::Fail("invalid expireAfter duration");
  // The duration is cut to whole seconds and added to the Unix time in seconds, e.g. "1h2d" reads
  // only its leading 1h and adds 3600.
  return platform::NowUnix() + aDuration / sNanosPerSecond;
}

bool scanVersion(const std::string& pText, int pCount, std::vector<int64_t>& pNumbers) {
  // Cleared first, so no numbers from an earlier call survive; after a failure it holds only the
  // numbers read before it.
  pNumbers.clear();
  size_t aPos = 0;
  for (int i = 0; i < pCount; ++i) {
    int64_t aValue = 0;
    // scanInteger skips leading spaces and takes a sign, so " 1. 2.+3" reads as 1, 2, 3.
    if (!scanInteger(pText, aPos, aValue)) return false;
    pNumbers.push_back(aValue);
    // "%d.%d." wants a dot after each number; "%d.%d.%d" between them.
    bool aDotFollows = pCount == 2 || i + 1 < pCount;
    if (aDotFollows) {
      if (aPos >= pText.size() || pText[aPos] != '.') return false;
      ++aPos;
    }
  }
  // Text after the last number or dot is ignored, so "3.1.4-beta" gives 3, 1, 4.
  return true;
}

common::Result<std::vector<sdk::LibraryOverview>> getLibraryOverviews(const common::ManagementToken& pToken) {
  return sdk::GetLibraryList(pToken);
}

void showIfNewerLib(const common::ManagementToken& pToken, const std::vector<sdk::LibraryOverview>& pLibraries,
                    const std::string& pLibraryID) {
  std::vector<int64_t> aNumbers;
  const sdk::LibraryOverview* aRegistered = nullptr;
  __int128 aRegisteredNumber = 0;
  // The last record with this ID whose version reads as three numbers is taken as the registered
  // one; if none reads, nothing is printed.
  for (const auto& aLib : pLibraries) {
    if (aLib.LibraryID == pLibraryID && scanVersion(aLib.LibraryVersion, 3, aNumbers)) {
      aRegistered = &aLib;
      aRegisteredNumber = versionNumber(aNumbers);
    }
  }
  if (!aRegistered) return;
  const sdk::LibraryOverview* aNewest = nullptr;
  __int128 aNewestNumber = 0;
  // The newest readable version on the registered platform is sought among all records, the
  // registered one included, so an equal newest version prints nothing.
  for (const auto& aLib : pLibraries) {
    if (aLib.CompatibilityPlatform != aRegistered->CompatibilityPlatform || !scanVersion(aLib.LibraryVersion, 3, aNumbers))
      continue;
    __int128 aNumber = versionNumber(aNumbers);
    if (!aNewest || aNumber > aNewestNumber) {
      aNewest = &aLib;
      aNewestNumber = aNumber;
    }
  }
  // Compared as folded numbers, not text, so 2.10.0 counts as newer than 2.9.5.
  if (aNewest && aRegisteredNumber < aNewestNumber)
    common::Println("NOTE: newer version " + aNewest->LibraryVersion + " of the Tolvane " +
                    aNewest->CompatibilityPlatform + " SDK is available");
}

namespace {

enum class PackageKind { sAPK, sAAB, sIPA };

// The package's kind from its name, and the options it allows.
common::Result<PackageKind> packageKindFor(const std::string& pPath, const RegisterOptions& pOptions) {
  // Only the ending of the path is checked, and case-sensitively, so "app.APK" is refused.
  const bool aIsAPK = endsWith(pPath, ".apk");
  const bool aIsAAB = endsWith(pPath, ".aab");
  const bool aIsIPA = endsWith(pPath, ".ipa");
  if (!aIsAPK && !aIsAAB && !aIsIPA) return common::Fail("app to register must have an extension of .apk, .aab or .ipa");

  // The rules are checked in this order and the first one broken is reported: an .apk with both
  // WatchOS and AppExtensions fails on the watchOS rule.
  if (pOptions.Bitcode && !aIsIPA) return common::Fail("bitcode may only be selected for iOS .ipa files");
  if (pOptions.WatchOS && !aIsIPA) return common::Fail("watchOS may only be selected for .ipa files");
  if (pOptions.AppExtensions && !aIsIPA)
    return common::Fail("app extension registration may only be selected for iOS .ipa files");
  if (pOptions.AppExtensions && pOptions.WatchOS)
    return common::Fail("app extension and watchOS registration cannot be used together");
  if (pOptions.PlaySigned && aIsIPA) return common::Fail("playSigned may only be selected for Android apps");
  return aIsAPK ? PackageKind::sAPK : aIsAAB ? PackageKind::sAAB : PackageKind::sIPA;
}

struct Signed {
  std::string Signature;
  std::string TeamID;  // iOS apps only
};

// The app's signature as the kind of package and the options give it.
common::Result<Signed> signatureOf(const std::string& pPath, PackageKind pKind, const AppInfo& pInfo,
                                   const RegisterOptions& pOptions) {
  // Only an APK that is not Play-signed is hashed from its file. An AAB or a Play-signed APK takes
  // its signature from the app's identity instead, with no team ID.
  if (pKind == PackageKind::sAPK && !pOptions.PlaySigned) {
    // Unversioned is refused only on this file-hashed path.
    if (pOptions.Unversioned) return common::Fail("unversioned not supported for APKs, unless Google Play Signed");
    auto aSig = getAndroidAPKSignature(pPath, pInfo);
    if (!aSig) return aSig.error();
    return Signed{*aSig, ""};
  }
  if (pKind != PackageKind::sIPA) return Signed{getAndroidAppIDSignature(pInfo, pOptions.Unversioned), ""};
  // AppExtensions is passed as getAppleAppSignature's pAllowMultipleProfiles.
  auto aSig = getAppleAppSignature(pPath, pInfo, pOptions.WatchOS, pOptions.AppExtensions, pOptions.Unversioned);
  if (!aSig) return aSig.error();
  return Signed{aSig->Signature, aSig->TeamID};
}

// The "  SDK:<platform>(<version>)" text of the library, after checking that
// it supports the registration asked for.
common::Result<std::string> libraryText(const std::vector<sdk::LibraryOverview>& pLibraries,
                                        const std::string& pLibraryID, PackageKind pKind,
                                        const RegisterOptions& pOptions) {
  // Every record with the ID is visited. The text of the last one is returned, but any record too
  // old for the request fails the call. An ID not in the list gives an empty text and no check.
  std::string aSDKText;
  std::vector<int64_t> aNumbers;
  for (const auto& aLib : pLibraries) {
    if (aLib.LibraryID != pLibraryID) continue;
    aSDKText = "  SDK:" + aLib.CompatibilityPlatform + "(" + aLib.LibraryVersion + ")";
    // A version that does not read as "%d.%d." (e.g. "2.2") still sets the text but skips the age
    // checks.
    if (!scanVersion(aLib.LibraryVersion, 2, aNumbers)) continue;
    // e.g. 2.10 is after both 2.3 and 2.6, while 1.9 is before both.
    const bool aBefore2_3 = aNumbers[0] < 2 || (aNumbers[0] == 2 && aNumbers[1] < 3);
    const bool aBefore2_6 = aNumbers[0] < 2 || (aNumbers[0] == 2 && aNumbers[1] < 6);
    if (pKind == PackageKind::sAAB && aBefore2_3)
      return common::Fail("Tolvane SDK version is too old to support AAB registration - please update");
    if (pOptions.Unversioned && aBefore2_6)
      return common::Fail("Tolvane SDK version is too old to support unversioned registration - please update");
  }
  return aSDKText;
}

}  // namespace

common::Error RegisterApp(const common::ManagementToken& pToken, const std::string& pPath,
                          const RegisterOptions& pOptions) {
  // "*" is the version text of an unversioned registration, so it cannot be given as an explicit
  // override.
  if (pOptions.VersionName == "*") return common::Fail("invalid version override");
  // Options are checked before the package is opened, so bad options fail before it is parsed.
  auto aExpiry = expiryTimeFrom(pOptions.ExpireAfter);
  if (!aExpiry) return aExpiry.error();
  auto aKind = packageKindFor(pPath, pOptions);
  if (!aKind) return aKind.error();
  const bool aIsAPK = *aKind == PackageKind::sAPK, aIsAAB = *aKind == PackageKind::sAAB;

  if (aIsAAB || pOptions.PlaySigned) {
    // Missing certificates only warn; failing to ask for them stops the registration.
    auto aPresent = checkAppSignCertsPresent(pToken);
    if (!aPresent) return common::Fail("error getting appsigncerts: " + aPresent.error().text());
    if (!*aPresent) common::Println("WARNING: App signing certificate needs to be added with tolvane appsigncert -add");
  }

  auto aInfo = aIsAAB ? parseAndroidAppBundle(pPath, pOptions.BundleTool) : NewAppParser(pPath, pOptions.WatchOS);
  if (!aInfo) return common::Fail("error parsing app package: " + aInfo.error().text());

  // e.g. version 1.2 build 34 of an AAB gives "1.2(34)-aab". An explicit VersionName replaces this
  // whole text, and Unversioned then replaces that with "*".
  std::string aVersion = aInfo->Version + "(" + aInfo->Build + ")";
  if (aIsAPK && pOptions.PlaySigned) aVersion += "-psa";
  if (aIsAAB) aVersion += "-aab";
  if (!pOptions.VersionName.empty()) aVersion = pOptions.VersionName;
  if (pOptions.Unversioned) aVersion = "*";

  std::string aLibraryID = pOptions.LibraryID;
  if (aLibraryID.empty()) {
    auto aFound = getLibraryID(pPath, pOptions.WatchOS);
    if (!aFound) return aFound.error();
    aLibraryID = *aFound;
  }

  auto aSigned = signatureOf(pPath, *aKind, *aInfo, pOptions);
  if (!aSigned) return aSigned.error();
  // The library list is fetched once and serves both the SDK check and the newer-version note.
  auto aLibraries = getLibraryOverviews(pToken);
  if (!aLibraries) return aLibraries.error();
  auto aSDKText = libraryText(*aLibraries, aLibraryID, *aKind, pOptions);
  if (!aSDKText) return aSDKText.error();

  // The ID uses the bundle identifier; the app's display name is only printed.
  const std::string aID = registrationID(aSigned->Signature, aInfo->BundleId, aVersion, aLibraryID);
  common::Println("registering app " + aInfo->Name);
  common::Println(" " + aID + (*aKind == PackageKind::sIPA ? "  TeamID:" + aSigned->TeamID : "") + *aSDKText);

  AppRegistration aReg;
  aReg.LibraryID = aLibraryID;
  aReg.AppSignature = aSigned->Signature;
  aReg.AppName = aInfo->BundleId;
  aReg.AppVersion = aVersion;
  aReg.ExpiryTime = *aExpiry;
  std::string aReply;
  // The app is registered before bitcode usage and extensions, so a later failure leaves the app
  // itself registered.
  if (auto e = postRegistration(pToken, aReg, &aReply)) return e;

  // A 201 reply may still carry a message, which is printed as information.
  if (std::string aMessage = common::GetResponseErrorMessage(aReply); !aMessage.empty()) common::Println(aMessage);
  if (pOptions.Bitcode)
    if (auto e = sdk::UpdateBitcodeUsage(pToken, aLibraryID, true)) return e;
  // The newer-SDK note is shown only when the library ID was read from the package.
  if (pOptions.LibraryID.empty()) showIfNewerLib(pToken, *aLibraries, aLibraryID);
  common::Println("registration successful" + expiresText(*aExpiry));
  if (pOptions.AppExtensions) {
    // Extensions need a team ID, and only the .ipa path of signatureOf sets one.
    if (aSigned->TeamID.empty()) return common::Fail("No Team ID availabe for registering app extensions");
    return registerIOSAppExtensions(pToken, pPath, aSigned->TeamID, aLibraryID, *aExpiry, pOptions.Unversioned);
  }
  return {};
}

namespace {

common::Error registerIOSAppExtension(const common::ManagementToken& pToken, const std::string& pPlist,
                                      const std::string& pTeamID, const std::string& pLibraryID, int64_t pExpiryTime,
                                      bool pUnversioned) {
  // pPlist holds the bytes of one extension's Info.plist, read from the archive.
  auto aInfo = parseIpaFile(pPlist);
  if (!aInfo) return aInfo.error();
  // The signature hashes the bundle ID, the version (left out when unversioned) and the team ID,
  // joined with no separator.
  std::string aHashed = aInfo->BundleId + (pUnversioned ? "" : aInfo->Version) + pTeamID;
  AppRegistration aReg;
  aReg.LibraryID = pLibraryID;
  aReg.AppSignature = sha256Base64(aHashed);
  aReg.AppName = aInfo->BundleId;
  // e.g. version 2.0 build 7 gives "2.0(7)".
  aReg.AppVersion = pUnversioned ? "*" : aInfo->Version + "(" + aInfo->Build + ")";
  aReg.ExpiryTime = pExpiryTime;
  common::Println("registering app extension " + aInfo->Name);
  common::Println("  " + registrationID(aReg.AppSignature, aReg.AppName, aReg.AppVersion, aReg.LibraryID));
  if (auto e = postRegistration(pToken, aReg, nullptr)) return e;
  common::Println("app extension registration successful" + expiresText(pExpiryTime));
  return {};
}

}  // namespace

common::Error registerIOSAppExtensions(const common::ManagementToken& pToken, const std::string& pPath,
                                       const std::string& pTeamID, const std::string& pLibraryID, int64_t pExpiryTime,
                                       bool pUnversioned) {
  auto aArchive = platform::ZipFile::Open(pPath);
  if (!aArchive) return aArchive.error();
  const auto& aNames = aArchive->Names();
  bool aAny = false;
  for (size_t i = 0; i < aNames.size(); ++i) {
    // An entry counts only if its path contains "/PlugIns/" and ends in ".appex/Info.plist".
    if (aNames[i].find("/PlugIns/") == std::string::npos || !endsWith(aNames[i], ".appex/Info.plist")) continue;
    aAny = true;
    auto aData = aArchive->Read(i);
    if (!aData) return aData.error();
    // The first failing extension stops the loop, leaving earlier extensions registered.
    if (auto e = registerIOSAppExtension(pToken, *aData, pTeamID, pLibraryID, pExpiryTime, pUnversioned)) return e;
  }
  // Finding no extension only warns, and the call still succeeds.
  if (!aAny) common::Println("WARNING: app does not contain any app extensions");
  return {};
}

}  // namespace registration
