/*
 * Extracts an app build's name, identifier, version and build number from a package file.
 * NewAppParser opens the archive once and scans its entry names, then picks a branch by the path's
 * extension. For .apk files, the binary manifest is rendered to XML and its root attributes are
 * decoded. The label is then looked up in the resource table, reusing the archive that is already
 * open. For .ipa files, the chosen Info.plist is parsed into a PlistDict. parseAndroidAppBundle
 * instead runs the external bundle tool under java and decodes the text manifest it prints.
 */
#include "registration/parser.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <pugixml.hpp>

#include "platform/arsc.h"
#include "platform/binxml.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/zip.h"
#include "registration/plist.h"

namespace registration {

namespace {

const RE2& reInfoPlist() {
  // PartialMatch is unanchored, but because [^/]+ spans one path segment, this only matches an
  // Info.plist directly inside a directory under Payload/. A plist under a deeper directory such
  // as PlugIns/ does not match. The static object is compiled once, on first use.
  static const RE2 sPattern("Payload/[^/]+/Info\\.plist");
  return sPattern;
}
const RE2& reInfoPlistWatchOS() {
  // Same shape one level deeper: the watch app's own directory under Watch/ inside the app
  // directory.
  static const RE2 sPattern("Payload/[^/]+/Watch/[^/]+/Info\\.plist");
  return sPattern;
}

constexpr const char* sManifestName = "AndroidManifest.xml";
constexpr const char* sResourceTableName = "resources.arsc";

// The extension of the file's own name, dot included; empty when it has none.
std::string fileExtension(const std::string& pPath) {
  // Only the leaf is searched, so a dot in a directory name never counts. Examples: "dir.v2/app"
  // gives "", "a.tar.apk" gives ".apk". The comparison that follows is case-sensitive, so ".APK"
  // is not ".apk".
  const std::string aName = platform::PathLeaf(pPath);
  size_t aDot = aName.rfind('.');
  return aDot == std::string::npos ? "" : aName.substr(aDot);
}

std::optional<size_t> lastEntryNamed(const platform::ZipFile& pArchive, const std::string& pName) {
  std::optional<size_t> aFound;
  const auto& aNames = pArchive.Names();
  // Keeps scanning after a match, so when names repeat, the index of the last duplicate is
  // returned.
  for (size_t i = 0; i < aNames.size(); ++i)
    if (aNames[i] == pName) aFound = i;
  return aFound;
}

std::string lowerFirst(std::string pText) {
  // The cast through unsigned char keeps tolower defined for bytes above 127. Example: "Error
  // here" becomes "error here".
  if (!pText.empty()) pText[0] = (char)std::tolower((unsigned char)pText[0]);
  return pText;
}

}  // namespace

common::Result<androidManifest> decodeManifestRoot(std::string_view pXML) {
  pugi::xml_document aDoc;
  pugi::xml_parse_result aParsed = aDoc.load_buffer(pXML.data(), pXML.size(), pugi::parse_default, pugi::encoding_utf8);
  // The parser's offset and description go into the message, with the description's first letter
  // lowered to continue the sentence after the colon.
  if (!aParsed)
    return common::Fail("XML syntax error at offset " + std::to_string(aParsed.offset) + ": " +
                        lowerFirst(aParsed.description()));
  pugi::xml_node aRoot = aDoc.document_element();
  if (!aRoot) return common::Fail("XML syntax error: no root element");
  androidManifest aManifest;
  // Only the root element's own attributes are read; children are ignored even when they carry the
  // same names.
  for (pugi::xml_attribute aAttr : aRoot.attributes()) {
    std::string_view aName = aAttr.name();
    // Drops any namespace prefix, so "android:versionName" and "b:versionName" both compare as
    // "versionName". When a local name repeats, the later attribute overwrites the earlier one.
    // Attributes that are absent leave their field empty.
    if (size_t aColon = aName.rfind(':'); aColon != std::string_view::npos) aName.remove_prefix(aColon + 1);
    if (aName == "package") aManifest.Package = aAttr.value();
    else if (aName == "versionName") aManifest.VersionName = aAttr.value();
    else if (aName == "versionCode") aManifest.VersionCode = aAttr.value();
  }
  return aManifest;
}

common::Result<AppInfo> parseAndroidManifest(std::string_view pBinaryManifest) {
  // The manifest in an APK is binary XML, so it is first rendered to text and then read by the
  // same decoder that handles the bundle tool's output.
  auto aText = platform::RenderBinaryXML(pBinaryManifest);
  if (!aText) return aText.error();
  auto aManifest = decodeManifestRoot(*aText);
  if (!aManifest) return aManifest.error();
  AppInfo aInfo;
  aInfo.BundleId = aManifest->Package;
  aInfo.Version = aManifest->VersionName;
  aInfo.Build = aManifest->VersionCode;
  return aInfo;
}

common::Result<AppInfo> parseIpaFile(std::string_view pPlist) {
  auto aDict = PlistDict::Parse(pPlist);
  if (!aDict) return aDict.error();
  AppInfo aInfo;
  std::string aName, aDisplayName;
  // The fields are filled in this order, and the first key whose value is present but not a string
  // aborts the whole parse. A key that is absent yields an empty string, not an error.
  for (auto [aKey, aField] : {std::pair{"CFBundleName", &aName}, {"CFBundleDisplayName", &aDisplayName},
                              {"CFBundleVersion", &aInfo.Build}, {"CFBundleShortVersionString", &aInfo.Version},
                              {"CFBundleIdentifier", &aInfo.BundleId}}) {
    auto aValue = aDict->String(aKey);
    if (!aValue) return aValue.error();
    *aField = std::move(*aValue);
  }
  // The display name is preferred. If both names are missing or empty, Name stays empty without an
  // error.
  aInfo.Name = !aDisplayName.empty() ? aDisplayName : aName;
  return aInfo;
}

namespace {

// The label with no locale or density preference, from the manifest and the
// resource table of an open package. Only the parts of the table that the
// lookup touches are read.
common::Result<std::string> readApkLabel(const platform::ZipFile& pArchive, std::string_view pManifest) {
  std::optional<platform::ZipFile::Bytes> aTable;
  std::optional<uint64_t> aTableAt;
  // The table is optional: without it, the label is looked up from the manifest alone with no
  // table view.
  if (auto aTableIndex = lastEntryNamed(pArchive, sResourceTableName)) {
    auto aData = pArchive.ReadView(*aTableIndex);
    if (!aData) return aData.error();
    aTable = std::move(*aData);
    // The offset is recorded only when the archive reports one for this entry. Its absence selects
    // the plain in-memory lookup below.
    aTableAt = pArchive.StoredDataOffset(*aTableIndex);
  }
  std::optional<std::string_view> aTableView;
  if (aTable) aTableView = aTable->View();
  if (!aTableAt) return platform::ReadApplicationLabel(pManifest, aTableView);
  // The type chunk headers of a stored table are read from the file in
  // blocks: neighbouring small chunks share one read.
  constexpr size_t sBlock = 4096;
  std::string aBlock;
  uint64_t aBlockAt = 0;
  const int aFd = pArchive.Descriptor();
  // aTable was set in the same branch as aTableAt, so the view exists whenever execution reaches
  // here.
  const uint64_t aTableSize = aTableView->size();
  platform::ResourceTable::HeaderReader aReader = [&](size_t pOffset, size_t pSize, std::string& pOut) {
    // The cached block is refilled unless it already covers [pOffset, pOffset + pSize). Example:
    // with a 10000-byte table, a request at offset 100 for 16 bytes reads 4096 bytes starting at
    // table offset 100. A later request at 300 for 20 bytes is then copied from index 200 of that
    // block without another read.
    if (aBlock.empty() || pOffset < aBlockAt || pOffset + pSize > aBlockAt + aBlock.size()) {
      // The block is at least as large as the request and is clipped at the end of the table, so
      // no read starts past the table's data.
      size_t aLength = std::min<uint64_t>(std::max(pSize, sBlock), aTableSize - pOffset);
      aBlock.resize(aLength);
      size_t aDone = 0;
      while (aDone < aLength) {
        // The file offset adds the table's position inside the archive. pread leaves the
        // descriptor's shared file position untouched.
        ssize_t n = pread(aFd, aBlock.data() + aDone, aLength - aDone, (off_t)(*aTableAt + pOffset + aDone));
        if (n < 0 && errno == EINTR) continue;
        // On an error or an early end of file, the block is cleared. This makes the next request
        // read again instead of trusting a partial block, and false reports the failure to the
        // table reader.
        if (n <= 0) {
          aBlock.clear();
          return false;
        }
        aDone += (size_t)n;
      }
      aBlockAt = pOffset;
    }
    pOut.assign(aBlock, pOffset - aBlockAt, pSize);
    return true;
  };
  return platform::ReadApplicationLabel(pManifest, aTableView, &aReader);
}

}  // namespace

common::Result<AppInfo> NewAppParser(const std::string& pPath, bool pWatchOS) {
  auto aArchive = platform::ZipFile::Open(pPath);
  if (!aArchive) return aArchive.error();

  std::optional<size_t> aManifestIndex, aPlistIndex;
  const auto& aNames = aArchive->Names();
  // When a name repeats, later entries overwrite earlier indexes. The manifest must match the
  // whole name exactly, so only a root-level AndroidManifest.xml counts.
  for (size_t i = 0; i < aNames.size(); ++i) {
    const std::string& aName = aNames[i];
    if (aName == sManifestName) aManifestIndex = i;
    // Both patterns end in this, and most names of a large package lack it.
    else if (aName.find("Info.plist") == std::string::npos) continue;
    else if (!pWatchOS && RE2::PartialMatch(aName, reInfoPlist())) aPlistIndex = i;
    else if (pWatchOS && RE2::PartialMatch(aName, reInfoPlistWatchOS())) aPlistIndex = i;
  }

  // The extension is checked only after opening and scanning, so a missing or non-zip file reports
  // that error even when its extension is unsupported.
  const std::string aExt = fileExtension(pPath);
  if (aExt == ".apk") {
    if (!aManifestIndex) return common::Fail("AndroidManifest.xml not found");
    auto aData = aArchive->Read(*aManifestIndex);
    if (!aData) return aData.error();
    auto aInfo = parseAndroidManifest(*aData);
    if (!aInfo) return aInfo.error();
    // The archive and manifest read above serve the label too: opening a
    // large package again costs more than everything else here.
    auto aLabel = readApkLabel(*aArchive, *aData);
    if (!aLabel) return aLabel.error();
    aInfo->Name = std::move(*aLabel);
    return aInfo;
  }
  if (aExt == ".ipa") {
    if (!aPlistIndex) return common::Fail("info.plist not found");
    auto aData = aArchive->Read(*aPlistIndex);
    if (!aData) return aData.error();
    return parseIpaFile(*aData);
  }
  return common::Fail("unknown platform");
}

common::Result<AppInfo> parseAndroidAppBundle(const std::string& pPath, const std::string& pBundleTool) {
  std::string aTool = pBundleTool;
  if (aTool.empty()) {
    const char* aEnv = std::getenv("TOLVANE_BUNDLETOOL");
    if (aEnv) aTool = aEnv;
  }
  if (aTool.empty())
    return common::Fail("bundletool not specified as option or in TOLVANE_BUNDLETOOL environment variable");

  // Checks that the bundle can be opened before starting java, so a missing file yields an open
  // error rather than a tool failure. The descriptor is closed at once because only the check is
  // needed.
  int aFd = open(pPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (aFd < 0) return common::Fail("cannot open file: " + platform::PathErrorText("open", pPath, errno));
  close(aFd);

  // The tool's captured output is the manifest as text XML, decoded below by the same root reader
  // that handles APKs.
  auto aOutput = platform::RunCapturingOutput("java", {"-jar", aTool, "dump", "manifest", "--bundle", pPath});
  if (!aOutput) return common::Fail("bundletool execution error: " + aOutput.error().text());

  auto aManifest = decodeManifestRoot(*aOutput);
  if (!aManifest) return common::Fail("xml decoder error: " + aManifest.error().text());
  AppInfo aInfo;
  aInfo.BundleId = aManifest->Package;
  aInfo.Version = aManifest->VersionName;
  aInfo.Build = aManifest->VersionCode;
  return aInfo;
}

}  // namespace registration
