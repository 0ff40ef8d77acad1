/*
 * Downloads an SDK library or client package to a destination path. TargetForDestination turns the
 * extension and flags into a form, the acceptable platforms and the words of the final message, or
 * a refusal, before any request is made. SelectLibrary picks one entry from GetLibraryList, and
 * GetLibrary downloads its base64 package. Universal packages are reshaped by the writers for the
 * chosen form, and any other package is written as is. Marking bitcode use happens only after a
 * universal package has been written.
 */
#include "sdk/library.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "common/http.h"
#include "common/output.h"
#include "platform/replace_file.h"
#include "platform/url.h"
#include "sdk/payload.h"
#include "sdk/universal.h"

namespace sdk {
namespace {

using common::Fail;

bool endsWith(const std::string& pText, std::string_view pEnd) {
  return pText.size() >= pEnd.size() && pText.compare(pText.size() - pEnd.size(), pEnd.size(), pEnd) == 0;
}

// The ID read as a decimal integer; anything else counts as 0.
int64_t idOrder(const std::string& pID) {
  std::string_view aText = pID;
  // from_chars rejects a leading '+', so it is removed first; a '-' is still read, giving a
  // negative ID.
  if (!aText.empty() && aText[0] == '+') aText.remove_prefix(1);
  int64_t aValue = 0;
  auto [aEnd, aErr] = std::from_chars(aText.data(), aText.data() + aText.size(), aValue);
  if (aText.empty() || aErr != std::errc() || aEnd != aText.data() + aText.size()) return 0;
  return aValue;
}

std::optional<int64_t> readVersion(const std::string& pVersion) {
  int aMajor = 0, aMinor = 0, aPatch = 0;
  // Entries whose version does not read return nullopt and are never chosen automatically.
  if (std::sscanf(pVersion.c_str(), "%d.%d.%d ", &aMajor, &aMinor, &aPatch) != 3) return std::nullopt;
  return int64_t(aMajor) * 1000000 + int64_t(aMinor) * 1000 + aPatch;
}

// These platforms' packages go through the universal writers; every other platform is written
// directly.
bool isUniversal(const std::string& pPlatform) {
  return pPlatform == "iOS-universal" || pPlatform == "iOS-native" || pPlatform == "watchOS";
}

std::string joined(const std::vector<std::string>& pItems, const std::string& pSeparator) {
  std::string aOut;
  for (size_t i = 0; i < pItems.size(); i++) aOut += (i ? pSeparator : "") + pItems[i];
  return aOut;
}

}  // namespace

common::Result<LibraryTarget> TargetForDestination(const std::string& pDestination, bool pBitcode, bool pWatchOS,
                                                   bool pSimulator) {
  // A leading space so it can be appended straight after the platform name.
  std::string aSlice = pSimulator ? " simulator" : " device";
  if (endsWith(pDestination, ".aar")) {
    if (pBitcode) return Fail("bitcode not available for Android");
    if (pSimulator) return Fail("simulator library not available for Android");
    if (pWatchOS) return Fail("watchOS is not an Android library");
    return LibraryTarget{LibraryForm::Android, {"Android"}, "Android"};
  }
  if (endsWith(pDestination, ".zip")) {
    if (pBitcode && pSimulator) return Fail("bitcode not available for simulator");
    if (pWatchOS) return LibraryTarget{LibraryForm::Zip, {"watchOS"}, "watchOS" + aSlice};
    if (pBitcode) return LibraryTarget{LibraryForm::Zip, {"iOS-bitcode", "iOS-universal"}, "iOS-bitcode device"};
    if (pSimulator) return LibraryTarget{LibraryForm::Zip, {"iOS-universal", "iOS-native"}, "iOS simulator"};
    return LibraryTarget{LibraryForm::Zip, {"iOS", "iOS-universal", "iOS-native"}, "iOS device"};
  }
  if (endsWith(pDestination, ".framework")) {
    if (pBitcode && pSimulator) return Fail("bitcode not available for simulator");
    if (pWatchOS) return LibraryTarget{LibraryForm::Framework, {"watchOS"}, "watchOS" + aSlice};
    if (pBitcode) return LibraryTarget{LibraryForm::Framework, {"iOS-universal"}, "iOS-bitcode" + aSlice};
    return LibraryTarget{LibraryForm::Framework, {"iOS-native", "iOS-universal"}, "iOS" + aSlice};
  }
  if (endsWith(pDestination, ".xcframework")) {
    // An .xcframework rejects the simulator flag and never adds a device or simulator word.
    if (pSimulator) return Fail("simulator library does not need to be selected for an .xcframework");
    if (pWatchOS) return LibraryTarget{LibraryForm::XCFramework, {"watchOS"}, "watchOS"};
    if (pBitcode) return LibraryTarget{LibraryForm::XCFramework, {"iOS-universal"}, "iOS-bitcode"};
    return LibraryTarget{LibraryForm::XCFramework, {"iOS-native", "iOS-universal"}, "iOS"};
  }
  // Reached by any other extension, since each branch above returns.
  return Fail("getLibrary must specify a file with either .zip, .framework, .xcframework or .aar extension");
}

std::optional<LibraryOverview> SelectLibrary(std::vector<LibraryOverview> pLibraries,
                                             const std::vector<std::string>& pPlatforms,
                                             const std::string& pLibraryID) {
  // Descending numeric ID, so among equal versions the first one met, the highest ID, stays
  // chosen.
  std::stable_sort(pLibraries.begin(), pLibraries.end(), [](const LibraryOverview& a, const LibraryOverview& b) {
    return idOrder(a.LibraryID) > idOrder(b.LibraryID);
  });
  std::optional<LibraryOverview> aChosen;
  std::optional<int64_t> aChosenVersion;
  for (auto& aLibrary : pLibraries) {
    if (std::find(pPlatforms.begin(), pPlatforms.end(), aLibrary.CompatibilityPlatform) == pPlatforms.end())
      continue;
    // With an explicit ID, the first platform-compatible entry with that ID wins and version is
    // not checked.
    if (!pLibraryID.empty()) {
      if (aLibrary.LibraryID == pLibraryID) return aLibrary;
      continue;
    }
    auto aVersion = readVersion(aLibrary.LibraryVersion);
    // A strict greater-than keeps the earlier, higher-ID entry on a version tie.
    if (aVersion && (!aChosenVersion || *aVersion > *aChosenVersion)) {
      aChosen = aLibrary;
      aChosenVersion = aVersion;
    }
  }
  return aChosen;
}

common::Error GetLibrary(const common::ManagementToken& pToken, const std::string& pDestination, bool pBitcode,
                         bool pWatchOS, bool pSimulator, const std::string& pLibraryID) {
  // Refusals from the destination come before any network request.
  auto aTarget = TargetForDestination(pDestination, pBitcode, pWatchOS, pSimulator);
  if (!aTarget) return aTarget.error();
  auto aList = GetLibraryList(pToken);
  if (!aList) return aList.error();
  auto aChosen = SelectLibrary(std::move(*aList), aTarget->Platforms, pLibraryID);
  if (!aChosen)
    return Fail("could not find compatible library package, need " + joined(aTarget->Platforms, " or "));

  // The ID passes through PathSegment before it becomes part of the request path.
  auto aSegment = platform::PathSegment(aChosen->LibraryID, "library ID");
  if (!aSegment) return aSegment.error();
  auto aResponse = common::DoHTTPRequest(pToken, "GET-WITH-PROGRESS", "/libraries/" + *aSegment + "/");
  if (auto e = common::CheckStatus(aResponse, "getting library")) return e;
  auto aBytes = DecodeBase64Member(std::move(aResponse.body), "libraryPackage");
  if (!aBytes) return aBytes.error();

  if (isUniversal(aChosen->CompatibilityPlatform)) {
    common::Error aWritten;
    if (aTarget->Form == LibraryForm::XCFramework)
      aWritten = writeXCFrameworkFromUniversal(*aBytes, pDestination, pBitcode);
    else if (aTarget->Form == LibraryForm::Framework)
      aWritten = writeFrameworkFromUniversal(*aBytes, pDestination, pBitcode, pSimulator);
    else
      aWritten = writeZipFromUniversal(*aBytes, pDestination, pBitcode, pSimulator);
    if (aWritten) return aWritten;
    // Releases the package's memory before the bitcode update request.
    std::string().swap(*aBytes);
    if (pBitcode)
      if (auto e = UpdateBitcodeUsage(pToken, aChosen->LibraryID, true)) return e;
  } else {
    // The check comes after the download, since the platform is known only once a library is
    // chosen.
    if (pSimulator) return Fail("specific simulator library not available");
    if (auto e = platform::WriteFileAtomic(pDestination, *aBytes, 0644)) return e;
  }
  common::Println(aTarget->TypeWords + " SDK library " + aChosen->LibraryVersion + "(" + aChosen->LibraryID +
                  ") written to " + pDestination);
  return {};
}

common::Error GetClientPackage(const common::ManagementToken& pToken, const std::string& pDestination,
                               const std::string& pPackageID) {
  // More than 64 characters or any '/' is refused before PathSegment.
  if (pPackageID.size() > 64 || pPackageID.find('/') != std::string::npos) return Fail("invalid packageID");
  auto aSegment = platform::PathSegment(pPackageID, "packageID option");
  if (!aSegment) return aSegment.error();
  auto aResponse = common::DoHTTPRequest(pToken, "GET-WITH-PROGRESS", "/client-packages/" + *aSegment + "/");
  if (aResponse.error) return aResponse.error;
  // A 404 gets its own message, checked before CheckStatus would report the reason phrase.
  if (aResponse.status == 404) return Fail(pPackageID + " is not available");
  if (auto e = common::CheckStatus(aResponse, "getting client package")) return e;
  auto aBytes = DecodeBase64Member(std::move(aResponse.body), "clientPackage");
  if (!aBytes) return aBytes.error();
  if (auto e = platform::WriteFileAtomic(pDestination, *aBytes, 0644)) return e;
  common::Println("client packge " + pPackageID + " written to " + pDestination);
  return {};
}

}  // namespace sdk
