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
#include "platform/base64.h"
#include "platform/system.h"
#include "registration/archive.h"
#include "registration/plist.h"
#include "registration/registration.h"

namespace registration {

namespace {

const std::string sCentralDirBlockMagic("PK\x05\x06", 4);
const std::string sCentralDirStartMagic("PK\x01\x02", 4);
const std::string sV2SignatureMagic = "APK Sig Block 42";

constexpr int64_t sEndOfCentralDirSize = 22;
constexpr int sEndOfCentralDirTries = 8193;
constexpr int64_t sCentralDirOffsetField = 16;
constexpr int64_t sSigBlockTrailerSize = 24;  // 64-bit size and the 16-byte magic
constexpr int64_t sWholeHashLimit = 524288;
constexpr int sSliceCount = 64;
constexpr int64_t sSliceSize = 8192;

// A file read with absolute seeks and exact reads, as the block search needs.
class ExactFile {
 public:
  ~ExactFile() {
    if (mFd >= 0) close(mFd);
  }
  common::Error Open(const std::string& pPath) {
    mFd = open(pPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (mFd < 0) return common::Fail(platform::PathErrorText("open", pPath, errno));
    struct stat aSt {};
    if (fstat(mFd, &aSt) != 0) return common::Fail(platform::PathErrorText("stat", pPath, errno));
    mSize = (int64_t)aSt.st_size;
    return {};
  }
  int64_t Size() const { return mSize; }
  bool SeekTo(int64_t pPos) { return pPos >= 0 && lseek(mFd, (off_t)pPos, SEEK_SET) == (off_t)pPos; }
  bool Skip(int64_t pCount) { return pCount >= 0 && lseek(mFd, (off_t)pCount, SEEK_CUR) >= 0; }
  // Exactly pCount bytes from the current position, or false.
  bool Read(size_t pCount, std::string& pOut) {
    pOut.resize(pCount);
    size_t aDone = 0;
    while (aDone < pCount) {
      ssize_t n = read(mFd, pOut.data() + aDone, pCount - aDone);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      aDone += (size_t)n;
    }
    return true;
  }

 private:
  int mFd = -1;
  int64_t mSize = 0;
};

uint64_t littleEndian(const std::string& pBytes) {
  uint64_t aValue = 0;
  for (size_t i = pBytes.size(); i-- > 0;) aValue = (aValue << 8) | (unsigned char)pBytes[i];
  return aValue;
}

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

bool endsWith(std::string_view pText, std::string_view pSuffix) {
  return pText.size() >= pSuffix.size() && pText.compare(pText.size() - pSuffix.size(), pSuffix.size(), pSuffix) == 0;
}
bool contains(std::string_view pText, std::string_view pPart) { return pText.find(pPart) != std::string_view::npos; }

// The content a provisioning profile signs; the bytes themselves when they do
// not parse as a signed message with embedded content.
std::string signedContent(const std::string& pProfile) {
  const unsigned char* aPtr = (const unsigned char*)pProfile.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> aCMS(
      d2i_CMS_ContentInfo(nullptr, &aPtr, (long)pProfile.size()), CMS_ContentInfo_free);
  if (aCMS) {
    ASN1_OCTET_STRING** aContent = CMS_get0_content(aCMS.get());
    if (aContent && *aContent)
      return std::string((const char*)ASN1_STRING_get0_data(*aContent), (size_t)ASN1_STRING_length(*aContent));
  }
  return pProfile;
}

}  // namespace

std::string sha256Base64(std::string_view pData) {
  DigestCtx aDigest;
  aDigest.Update(pData);
  return aDigest.Base64();
}

common::Result<SigBlockStart> GetAPKV2SigBlockStart(const std::string& pPath) {
  ExactFile aFile;
  if (auto e = aFile.Open(pPath)) return e;
  std::string aBytes;

  const int64_t aLast = aFile.Size() - sEndOfCentralDirSize;
  int64_t aRecord = -1;
  for (int i = 0; i < sEndOfCentralDirTries; ++i) {
    if (!aFile.SeekTo(aLast - i)) return common::Fail("error seeking while looking for central directory block");
    if (!aFile.Read(4, aBytes)) return common::Fail("error reading while looking for central directory block");
    if (aBytes == sCentralDirBlockMagic) {
      aRecord = aLast - i;
      break;
    }
  }
  if (aRecord < 0) return common::Fail("maximum search iterations reached looking for central directory block");

  if (!aFile.SeekTo(aRecord + sCentralDirOffsetField)) return common::Fail("error seeking central directory block");
  if (!aFile.Read(4, aBytes)) return common::Fail("error reading central directory block");
  const int64_t aCentralDir = (int64_t)littleEndian(aBytes);

  if (!aFile.SeekTo(aCentralDir)) return common::Fail("error seeking to start of central directory");
  if (!aFile.Read(4, aBytes)) return common::Fail("error reading central directory signature");
  if (aBytes != sCentralDirStartMagic) return common::Fail("central directory start magic number incorrect");

  if (!aFile.SeekTo(aCentralDir - sSigBlockTrailerSize))
    return common::Fail("error seeking to start of V2 signature block");
  if (!aFile.Read(8, aBytes)) return common::Fail("error reading V2 signature size");
  const uint64_t aBlockSize = littleEndian(aBytes);
  if (!aFile.Read(16, aBytes)) return common::Fail("error reading V2 signature magic number");
  if (aBytes != sV2SignatureMagic) return SigBlockStart{aFile.Size(), false};

  // The leading size field sits 8 bytes before what the size counts.
  if (aBlockSize > (uint64_t)aCentralDir || (uint64_t)aCentralDir - aBlockSize < 8)
    return common::Fail("error seeking to start of V2 signature block");
  const int64_t aStart = aCentralDir - (int64_t)aBlockSize - 8;
  if (!aFile.SeekTo(aStart)) return common::Fail("error seeking to start of V2 signature block");
  if (!aFile.Read(8, aBytes)) return common::Fail("error reading block size in V2 signature block");
  if (littleEndian(aBytes) != aBlockSize) return common::Fail("V2 signature block size mismatch");
  return SigBlockStart{aStart, true};
}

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

  ExactFile aFile;
  if (auto e = aFile.Open(pPath)) return e;
  DigestCtx aDigest;
  std::string aBytes;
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
    if (k + 1 < sSliceCount && !aFile.Skip(aStride - sSliceSize))
      return common::Fail("error skipping app slice while calculating signature");
  }
  return aDigest.Base64();
}

std::string getAndroidAppIDSignature(const AppInfo& pInfo, bool pUnversioned) {
  std::string aText = pInfo.BundleId;
  if (!pUnversioned) aText += pInfo.Version + "(" + pInfo.Build + ")";
  return sha256Base64(aText);
}

common::Result<std::string> getTeamIdentifier(const std::string& pPath, bool pWatchOS, bool pAllowMultipleProfiles) {
  auto aArchive = Archive::Open(pPath);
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
  if (aCandidates > 1 && !pAllowMultipleProfiles)
    common::Println("WARNING: multiple embedded.mobileprovision files found, using " + aName +
                    " (app may have extensions)");

  auto aProfile = aArchive->Read(*aChosen);
  if (!aProfile) return aProfile.error();
  const std::string aContent = signedContent(*aProfile);
  size_t aBegin = aContent.find("<plist");
  size_t aClose = aContent.find("</plist>");
  if (aBegin == std::string::npos || aClose == std::string::npos || aClose < aBegin)
    return common::Fail("cannot find plist in " + aName);
  auto aDict = PlistDict::Parse(std::string_view(aContent).substr(aBegin, aClose + 8 - aBegin));
  if (!aDict) return aDict.error();
  auto aTeams = aDict->StringArray("TeamIdentifier");
  if (!aTeams) return aTeams.error();
  if (aTeams->empty()) return common::Fail("cannot find TeamIdentifier in " + aName);
  if (aTeams->size() > 1) common::Println("multiple TeamIdentifiers found in " + aName + ", using the first one");
  return aTeams->front();
}

common::Result<AppleAppSignature> getAppleAppSignature(const std::string& pPath, const AppInfo& pInfo, bool pWatchOS,
                                                      bool pAllowMultipleProfiles, bool pUnversioned) {
  auto aTeam = getTeamIdentifier(pPath, pWatchOS, pAllowMultipleProfiles);
  if (!aTeam) return aTeam.error();
  std::string aText = pInfo.BundleId;
  if (!pUnversioned) aText += pInfo.Version;
  aText += *aTeam;
  return AppleAppSignature{sha256Base64(aText), *aTeam};
}

common::Result<std::string> getLibraryID(const std::string& pPath, bool pWatchOS) {
  auto aArchive = Archive::Open(pPath);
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
    for (size_t i : aCandidates) common::Println("WARNING: found Tolvane configuration file at " + aNames[i]);
    return common::Fail("Tolvane SDK included more than once");
  }
  const std::string& aName = aNames[aCandidates[0]];
  auto aData = aArchive->Read(aCandidates[0]);
  if (!aData) return aData.error();

  std::string aLibraryID;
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
  if (aLibraryID.empty()) return common::Fail("libraryID could not be extracted");
  return aLibraryID;
}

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

common::Result<bool> checkAppSignCertsPresent(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/appsigncerts/");
  if (aResponse.error) return aResponse.error;
  if (aResponse.status != 200)
    return common::Fail("error: " + common::ReasonPhrase(aResponse.status) +
                        ", while getting app signing certificates");
  auto aJSON = common::ParseJSON(aResponse.body);
  if (!aJSON) return aJSON.error();
  if (aJSON->is_null()) return false;
  if (!aJSON->is_object()) return common::Fail("json: app signing certificates are not an object");
  for (const auto& [aKey, aValue] : aJSON->items())
    if (!aValue.is_string()) return common::Fail("json: app signing certificate " + aKey + " is not a string");
  return !aJSON->empty();
}

}  // namespace registration
