// App signatures, library IDs, team identifiers and registration IDs.
#include <fcntl.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/http.h"
#include "common/output.h"
#include "common/reply.h"
#include "platform/base64.h"
#include "platform/system.h"
#include "registration/plist.h"
#include "registration/registration.h"
#include "platform/zip.h"

namespace registration {

namespace {

// A region up to and including 524288 bytes is hashed whole; one byte more switches to sampling.
constexpr int64_t sWholeHashLimit = 524288;
// When sampling, 64 slices of 8192 bytes are hashed, so at most 524288 bytes are read whatever the
// region's size.
constexpr int sSliceCount = 64;
constexpr int64_t sSliceSize = 8192;



// Owns one SHA-256 context from construction to destruction; Base64 finalises the digest, so each
// instance yields one result after any number of Update calls.
struct DigestCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  DigestCtx() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~DigestCtx() { EVP_MD_CTX_free(ctx); }
  void Update(std::string_view pData) { EVP_DigestUpdate(ctx, pData.data(), pData.size()); }
  std::string Base64() {
    unsigned char aDigest[EVP_MAX_MD_SIZE];
    unsigned int aLen = 0;
    EVP_DigestFinal_ex(ctx, aDigest, &aLen);
    return platform::Base64Std(std::string_view((const char*)aDigest, aLen));
  }
};

// The comparison is case-sensitive, so "app.APK" does not end with ".apk".
bool endsWith(std::string_view pText, std::string_view pSuffix) {
  return pText.size() >= pSuffix.size() && pText.compare(pText.size() - pSuffix.size(), pSuffix.size(), pSuffix) == 0;
}
bool contains(std::string_view pText, std::string_view pPart) { return pText.find(pPart) != std::string_view::npos; }

// The content a provisioning profile signs; the bytes themselves when they do
// not parse as a signed message with embedded content.
std::string signedContent(const std::string& pProfile) {
  // d2i advances the pointer it is given, so a copy is passed and pProfile itself is left as it
  // is.
  const unsigned char* aPtr = (const unsigned char*)pProfile.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> aCMS(
      d2i_CMS_ContentInfo(nullptr, &aPtr, (long)pProfile.size()), CMS_ContentInfo_free);
  if (aCMS) {
    // A detached signature has no embedded content, so both the slot and its value are checked
    // before use; otherwise the raw profile bytes are returned.
    ASN1_OCTET_STRING** aContent = CMS_get0_content(aCMS.get());
    if (aContent && *aContent)
      return std::string((const char*)ASN1_STRING_get0_data(*aContent), (size_t)ASN1_STRING_length(*aContent));
  }
  return pProfile;
}

}  // namespace

// The 32-byte SHA-256 digest in standard base64 is always 44 characters, ending in one '='.
std::string sha256Base64(std::string_view pData) {
  DigestCtx aDigest;
  aDigest.Update(pData);
  return aDigest.Base64();
}


// Fails on any name not ending in lowercase ".apk", and prefixes search errors with "analysis
// failed: "; otherwise it prints one of two lines and succeeds.
common::Error CheckSigType(const std::string& pPath) {
  if (!endsWith(pPath, ".apk")) return common::Fail("-checkSigType can only check the APKs");
  auto aStart = GetAPKV2SigBlockStart(pPath);
  if (!aStart) return common::Fail("analysis failed: " + aStart.error().text());
  if (aStart->Found)
    common::Println("app has a V2 or later signature and can be used with app signing certificates");
  else
    common::Println("app is unsigned or has a V1 signature and cannot be used with app signing certificates");
  return {};
}

// Hashes the file from byte 0 up to the offset the signing-block search returns, printing a
// warning first when no block was found; the result is the base64 SHA-256 of those bytes, or of 64
// sampled slices of them.
common::Result<std::string> getAndroidAPKSignature(const std::string& pPath, const AppInfo& pInfo) {
  auto aStart = GetAPKV2SigBlockStart(pPath);
  if (!aStart) return aStart.error();
  if (!aStart->Found) {
    common::Println("WARNING:");
    common::Println("  Your app has not been signed using the V2 signature scheme. We strongly recommend");
    common::Println("  moving to the V2 signature scheme (see https://source.android.com/docs/security/features/apksigning/v2).");
    common::Println("  App signing details are at https://developer.android.com/studio/publish/app-signing.");
    common::Println("  Your app WILL NOT be recognized correctly by Tolvane when released through the Play Store.");
    common::Println("  Continuing with registration anyway...");
  }
  const int64_t aEnd = aStart->Offset;

  // Reads and skips move from the current position, which starts at 0 after Open.
  platform::ExactFile aFile;
  if (auto e = aFile.Open(pPath)) return e;
  DigestCtx aDigest;
  std::string aBytes;
  // With exactly 524288 bytes this branch hashes them all, as the tests check.
  if (aEnd <= sWholeHashLimit) {
    if (!aFile.Read((size_t)aEnd, aBytes)) return common::Fail("error reading app while calculating signature");
    aDigest.Update(aBytes);
    return aDigest.Base64();
  }
  // Evenly spaced slices stand for the whole region, so large apps cost no more.
  const int64_t aStride = aEnd / sSliceCount;
  for (int k = 0; k < sSliceCount; ++k) {
    if (!aFile.Read((size_t)sSliceSize, aBytes))
      return common::Fail("error reading app slice while calculating signature");
    aDigest.Update(aBytes);
    // No skip follows the last slice, so the file is never moved past its final read.
    if (k + 1 < sSliceCount && !aFile.Skip(aStride - sSliceSize))
      return common::Fail("error skipping app slice while calculating signature");
  }
  return aDigest.Base64();
}

// For BundleId "com.example.app", Version "1.2" and Build "34", the hashed text is
// "com.example.app1.2(34)"; unversioned, it is the bundle ID alone.
std::string getAndroidAppIDSignature(const AppInfo& pInfo, bool pUnversioned) {
  std::string aText = pInfo.BundleId;
  if (!pUnversioned) aText += pInfo.Version + "(" + pInfo.Build + ")";
  return sha256Base64(aText);
}

// Among entries ending in "embedded.mobileprovision" whose names contain "/Watch/" exactly when
// pWatchOS is set, the shortest name wins, with ties going to the earliest entry because the
// comparison is strict.
common::Result<std::string> getTeamIdentifier(const std::string& pPath, bool pWatchOS, bool pAllowMultipleProfiles) {
  auto aArchive = platform::ZipFile::Open(pPath);
  if (!aArchive) return aArchive.error();
  const auto& aNames = aArchive->Names();
  std::optional<size_t> aChosen;
  int aCandidates = 0;
  for (size_t i = 0; i < aNames.size(); ++i) {
    if (!endsWith(aNames[i], "embedded.mobileprovision") || contains(aNames[i], "/Watch/") != pWatchOS) continue;
    ++aCandidates;
    if (!aChosen || aNames[i].size() < aNames[*aChosen].size()) aChosen = i;
  }
  if (!aChosen) return common::Fail("app does not contain an embedded.mobileprovision file");
  const std::string& aName = aNames[*aChosen];
  // The warning is printed only when more than one profile matched and multiple profiles were not
  // allowed; the choice itself is the same either way.
  if (aCandidates > 1 && !pAllowMultipleProfiles)
    common::Println("WARNING: multiple embedded.mobileprovision files found, using " + aName +
                    " (app may have extensions)");

  auto aProfile = aArchive->Read(*aChosen);
  if (!aProfile) return aProfile.error();
  // The plist is searched for in the signed content, or in the raw bytes when the profile does not
  // parse as a signed message.
  const std::string aContent = signedContent(*aProfile);
  size_t aBegin = aContent.find("<plist");
  size_t aClose = aContent.find("</plist>");
  // A closing tag found before the opening one counts as no plist.
  if (aBegin == std::string::npos || aClose == std::string::npos || aClose < aBegin)
    return common::Fail("cannot find plist in " + aName);
  // Adding 8, the length of "</plist>", keeps the closing tag inside the parsed text.
  auto aDict = PlistDict::Parse(std::string_view(aContent).substr(aBegin, aClose + 8 - aBegin));
  if (!aDict) return aDict.error();
  auto aTeams = aDict->StringArray("TeamIdentifier");
  if (!aTeams) return aTeams.error();
  if (aTeams->empty()) return common::Fail("cannot find TeamIdentifier in " + aName);
  // Only the first team is used; more than one just prints a note.
  if (aTeams->size() > 1) common::Println("multiple TeamIdentifiers found in " + aName + ", using the first one");
  return aTeams->front();
}

// Hashes bundle ID, then version unless pUnversioned, then the team ID; the build number is never
// included, unlike the Android app ID.
common::Result<AppleAppSignature> getAppleAppSignature(const std::string& pPath, const AppInfo& pInfo, bool pWatchOS,
                                                      bool pAllowMultipleProfiles, bool pUnversioned) {
  auto aTeam = getTeamIdentifier(pPath, pWatchOS, pAllowMultipleProfiles);
  if (!aTeam) return aTeam.error();
  std::string aText = pInfo.BundleId;
  if (!pUnversioned) aText += pInfo.Version;
  aText += *aTeam;
  return AppleAppSignature{sha256Base64(aText), *aTeam};
}

// Candidates are the two fixed Android JSON paths, matched whatever pWatchOS says, and the
// framework plist, which is matched only when its "/Watch/" presence agrees with pWatchOS; no
// candidate, or more than one, fails.
common::Result<std::string> getLibraryID(const std::string& pPath, bool pWatchOS) {
  auto aArchive = platform::ZipFile::Open(pPath);
  if (!aArchive) return aArchive.error();
  const auto& aNames = aArchive->Names();
  std::vector<size_t> aCandidates;
  for (size_t i = 0; i < aNames.size(); ++i) {
    const std::string& n = aNames[i];
    if (n == "assets/zrconfig.JSON" || n == "base/assets/zrconfig.JSON" ||
        (endsWith(n, "Tolvane.framework/zrconfig.plist") && contains(n, "/Watch/") == pWatchOS))
      aCandidates.push_back(i);
  }
  if (aCandidates.empty()) return common::Fail("app does not contain an Tolvane SDK");
  if (aCandidates.size() > 1) {
    // Every candidate path is printed before the failure so that all the copies can be found.
    for (size_t i : aCandidates) common::Println("WARNING: found Tolvane configuration file at " + aNames[i]);
    return common::Fail("Tolvane SDK included more than once");
  }
  const std::string& aName = aNames[aCandidates[0]];
  auto aData = aArchive->Read(aCandidates[0]);
  if (!aData) return aData.error();

  std::string aLibraryID;
  // The JSON branch accepts a top-level object or null; a missing or null "libraryID" leaves the
  // ID empty, and a non-string value reports the file as invalid JSON.
  if (endsWith(aName, ".JSON")) {
    auto aJSON = common::ParseJSON(*aData);
    bool aValid = aJSON.ok() && (aJSON->is_object() || aJSON->is_null());
    if (aValid && aJSON->is_object()) {
      auto aIt = aJSON->find("libraryID");
      if (aIt != aJSON->end() && !aIt->is_null()) {
        if (aIt->is_string()) aLibraryID = aIt->get<std::string>();
        else aValid = false;
      }
    }
    if (!aValid) return common::Fail("app file " + aName + " is not valid JSON");
  } else {
    auto aDict = PlistDict::Parse(*aData);
    if (!aDict) return common::Fail("app file " + aName + " is not a valid plist");
    auto aValue = aDict->String("libraryID");
    if (!aValue) return common::Fail("app file " + aName + " is not a valid plist");
    aLibraryID = *aValue;
  }
  // Both branches end here, so an empty or absent ID fails with the same message whatever the
  // file's format.
  if (aLibraryID.empty()) return common::Fail("libraryID could not be extracted");
  return aLibraryID;
}

// Joins signature, name, "-", version, "-" and library ID, turns round brackets into square ones
// and drops plain spaces only; for example, "q1w2", "com.example.app", "1.2 beta(34)" and "5678"
// give "q1w2com.example.app-1.2beta[34]-5678".
std::string registrationID(const std::string& pSignature, const std::string& pName, const std::string& pVersion,
                           const std::string& pLibraryID) {
  std::string aOut;
  for (char c : pSignature + pName + "-" + pVersion + "-" + pLibraryID) {
    if (c == '(') aOut += '[';
    else if (c == ')') aOut += ']';
    else if (c != ' ') aOut += c;
  }
  return aOut;
}

std::string getAppUniqueSignature(const ExistingAppReg& pReg) {
  return registrationID(pReg.AppSignature, pReg.AppName, pReg.AppVersion, pReg.LibraryID);
}

// A null reply means no certificates; otherwise the reply must be an object whose values are all
// strings, and the result is true only when it has at least one entry.
common::Result<bool> checkAppSignCertsPresent(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/appsigncerts/");
  if (aResponse.error) return aResponse.error;
  if (aResponse.status != 200)
    return common::Fail("error: " + common::ReasonPhrase(aResponse.status) +
                        ", while getting app signing certificates");
  auto aJSON = common::DecodeReply(aResponse.body);
  if (!aJSON) return aJSON.error();
  if (aJSON->is_null()) return false;
  if (auto e = common::ExpectObject(*aJSON, "app signing certificates")) return e;
  for (const auto& [aKey, aValue] : aJSON->items())
    if (!aValue.is_string())
      return common::Fail("app signing certificates: " + common::Excerpt(aKey, 32) + ": expected a string, got " +
                          common::KindOf(aValue));
  return !aJSON->empty();
}

}  // namespace registration
