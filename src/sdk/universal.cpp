/*
 * Writes the forms cut out of a universal package held in memory. The two folder forms share
 * extractSelected: a selector looks at each entry's name components and returns how many leading
 * ones to drop, or nothing to skip the entry. The kept entries are extracted into a folder built
 * beside the destination, which replaces it only on Commit. The archive form instead copies each
 * selected entry into a new archive written to a replacement file, renamed but not recompressed.
 */
#include "sdk/universal.h"

#include <optional>
#include <span>
#include <vector>

#include "platform/replace_file.h"
#include "platform/zip.h"

namespace sdk {
namespace {

using common::Error;
using common::Fail;

const char sNativeFolder[] = "native.xcframework";
const char sBitcodeFolder[] = "bitcode.xcframework";

std::string folderFor(bool pBitcode) { return pBitcode ? sBitcodeFolder : sNativeFolder; }

// A slice counts as a simulator slice when its name contains "simulator", as
// ios-arm64_x86_64-simulator does, while ios-arm64 is a device slice.
bool isSimulatorSlice(std::string_view pSlice) { return pSlice.find("simulator") != std::string_view::npos; }

// Extracts the entries that pSelect maps to components below the destination
// into a folder beside it, which takes its place once complete.
template <class Select>
Error extractSelected(std::string_view pPackage, const std::string& pDestination, Select pSelect) {
  auto aArchive = platform::ZipArchive::FromBytes(pPackage);
  if (!aArchive) return aArchive.error();
  // The parent must exist before the replacement folder can be made beside the destination.
  if (auto e = platform::MakeParentFolders(pDestination)) return e;
  auto aFolder = platform::ReplacementFolder::Open(pDestination);
  if (!aFolder) return aFolder.error();
  // Paths are built under the replacement folder, while pDestination is the path that error
  // messages name.
  platform::ZipExtractor aExtractor(*aArchive, aFolder->BuildPath(), pDestination);
  for (size_t i = 0; i < aArchive->Count(); i++) {
    auto aName = aArchive->Name(i);
    if (!aName) return aName.error();
    auto aComponents = platform::SplitZipName(*aName);
    std::optional<size_t> aFrom = pSelect(aComponents);
    if (!aFrom) continue;
    // For example, native.xcframework/ios-arm64/X.framework/Info.plist with *aFrom at 3 leaves
    // Info.plist.
    std::span<const std::string_view> aRest(aComponents.data() + *aFrom, aComponents.size() - *aFrom);
    // Any failure returns before Commit, so an older destination is left as it was.
    if (auto e = aExtractor.Extract(i, *aName, aRest)) return e;
  }
  return aFolder->Commit();
}

}  // namespace

common::Error writeXCFrameworkFromUniversal(std::string_view pPackage, const std::string& pDestination,
                                            bool pBitcode) {
  std::string aFolder = folderFor(pBitcode);
  return extractSelected(pPackage, pDestination,
                         [&](const std::vector<std::string_view>& c) -> std::optional<size_t> {
                           // Drops only the folder name, so native.xcframework/Info.plist becomes
                           // Info.plist at the top of the destination.
                           if (c.size() >= 2 && c[0] == aFolder) return 1;
                           return std::nullopt;
                         });
}

common::Error writeFrameworkFromUniversal(std::string_view pPackage, const std::string& pDestination, bool pBitcode,
                                          bool pSimulator) {
  std::string aFolder = folderFor(pBitcode);
  return extractSelected(pPackage, pDestination,
                         [&](const std::vector<std::string_view>& c) -> std::optional<size_t> {
                           // Drops the folder, slice and framework names, so the framework's
                           // contents become the destination, and both the build and the slice
                           // kind must match.
                           if (c.size() >= 3 && c[0] == aFolder && isSimulatorSlice(c[1]) == pSimulator) return 3;
                           return std::nullopt;
                         });
}

common::Error writeZipFromUniversal(std::string_view pPackage, const std::string& pDestination, bool pBitcode,
                                    bool pSimulator) {
  auto aSource = platform::ZipArchive::FromBytes(pPackage);
  if (!aSource) return aSource.error();
  auto aFile = platform::ReplacementFile::Open(pDestination, 0666);
  if (!aFile) return aFile.error();
  auto aWriter = platform::ZipWriter::Create(aFile->fd(), pDestination);
  if (!aWriter) return aWriter.error();

  std::string aFolder = folderFor(pBitcode);
  for (size_t i = 0; i < aSource->Count(); i++) {
    auto aName = aSource->Name(i);
    if (!aName) return aName.error();
    auto c = platform::SplitZipName(*aName);
    // At least four components are needed: folder, slice, framework name and something inside it.
    if (c.size() < 4 || c[0] != aFolder || isSimulatorSlice(c[1]) != pSimulator) continue;
    // The new name must stay inside the archive for whoever extracts it.
    std::span<const std::string_view> aRest(c.data() + 2, c.size() - 2);
    // The kept name starts at the framework folder. An empty first component, or one whose ".."
    // climbs above it, is refused, and the write stops before Commit.
    if (aRest.front().empty() || !platform::ResolveBelow(aRest)) return platform::OutsideError(*aName, pDestination);
    std::string aNewName(aRest.front());
    // Rejoined with "/" as zip names are, so native.xcframework/ios-arm64/X.framework/Info.plist
    // becomes X.framework/Info.plist.
    for (size_t k = 1; k < aRest.size(); k++) aNewName.append("/").append(aRest[k]);
    if (auto e = (*aWriter)->CopyEntry(*aSource, i, aNewName)) return e;
  }
  // The writer is closed before the file is committed, so the destination is replaced only by what
  // the writer finished.
  if (auto e = (*aWriter)->Close()) return e;
  return aFile->Commit();
}

}  // namespace sdk
