/*
 * Tests the universal package writers against a real package, made once by the zip tool and shared
 * by all tests in sPackage, and against small archives made with libzip for names the tool will
 * not write. Each test runs with umask 022 in its own temporary folder, so the modes it checks are
 * predictable. The tests cover extracted trees and modes, the copied archive's headers, refusal of
 * entries that leave the destination, replacement of older links rather than writing through them,
 * failures that leave older forms untouched, and libzip's own error texts.
 */
#include "sdk/universal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/system.h"
#include "platform/temp_dir_testing.h"

namespace sdk {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) { return *platform::ReadWholeFile(p.string()); }

// Missing parent folders are made first, and binary mode keeps the bytes as given.
void writeFile(const fs::path& p, const std::string& pData) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << pData;
}

// lstat reports a link's own mode, and only the permission bits are kept, such as 0755.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Every path below pRoot, relative, directories marked with a trailing "/".
std::set<std::string> tree(const fs::path& pRoot) {
  // A set, so comparisons do not depend on the iterator's order.
  std::set<std::string> aOut;
  for (auto& e : fs::recursive_directory_iterator(pRoot))
    aOut.insert(fs::relative(e.path(), pRoot).string() + (e.is_directory() ? "/" : ""));
  return aOut;
}

// A name ending in "/" is a directory entry, and its data is ignored.
struct Entry {
  std::string name;
  std::string data;
};

// An archive made by libzip, for names the zip tool will not write.
std::string libzipArchive(const std::vector<Entry>& pEntries) {
  zip_error_t aError;
  zip_error_init(&aError);
  zip_source_t* aBuffer = zip_source_buffer_create(nullptr, 0, 0, &aError);
  // The buffer source gets an extra reference so it outlives zip_close, which writes the archive
  // into it; it is then reopened to read those bytes back.
  zip_source_keep(aBuffer);
  zip_t* za = zip_open_from_source(aBuffer, ZIP_TRUNCATE, &aError);
  for (const auto& e : pEntries) {
    // zip_dir_add is given the name without its trailing "/", and ZIP_FL_ENC_RAW keeps names,
    // "..", included, exactly as given.
    if (e.name.back() == '/') {
      zip_dir_add(za, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_RAW);
    } else {
      // The buffer is not copied, so e.data is read when zip_close writes the archive, and
      // pEntries must outlive that call.
      zip_source_t* s = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_RAW);
    }
  }
  zip_close(za);
  zip_source_open(aBuffer);
  zip_stat_t st;
  zip_source_stat(aBuffer, &st);
  std::string aOut(st.size, '\0');
  zip_source_read(aBuffer, aOut.data(), st.size);
  zip_source_close(aBuffer);
  zip_source_free(aBuffer);
  return aOut;
}

// What libzip itself says of bytes it cannot open as an archive; its wording
// differs between versions ("Not a zip archive" in 1.7, "Possibly truncated
// or corrupted zip archive" in 1.11).
std::string libzipOpenError(const std::string& pBytes) {
  zip_error_t aError;
  zip_error_init(&aError);
  zip_source_t* aSource = zip_source_buffer_create(pBytes.data(), pBytes.size(), 0, &aError);
  // Gives empty text when the bytes do open.
  zip_t* za = aSource ? zip_open_from_source(aSource, ZIP_RDONLY, &aError) : nullptr;
  std::string aText = za ? "" : zip_error_strerror(&aError);
  // On success zip_discard frees the source together with the archive. After a failed open the
  // source still belongs to the caller and is freed here.
  if (za) zip_discard(za);
  else if (aSource) zip_source_free(aSource);
  zip_error_fini(&aError);
  return aText;
}

class Universal : public ::testing::Test {
 protected:
  void SetUp() override {
    // umask 022 makes new files 0644 and folders 0755 unless a mode says otherwise, and TearDown
    // restores the old mask.
    mOldMask = ::umask(022);
    mDir = mTemp.Path();
    fs::create_directories(mDir / "src");
    // The package is built only for the first test, and later tests reuse sPackage.
    if (!sPackage.empty()) return;
    // Made once by the zip tool: both xcframeworks, a device and a simulator
    // slice each, deflated text and stored (incompressible) binaries.
    platform::testing::TempDir aSrcDir("tolvane-universal-src");
    const fs::path& aSrc = aSrcDir.Path();
    std::string aRandom;
    // A fixed 4096-byte sequence, the same on every run, standing for the binary.
    for (int i = 0; i < 4096; i++) aRandom += char((i * 7919 + 13) * 2654435761u >> 24);
    for (std::string x : {"native", "bitcode"}) {
      fs::path aXC = aSrc / (x + ".xcframework");
      writeFile(aXC / "Info.plist", "<plist " + x + "/>");
      for (std::string slice : {"ios-arm64", "ios-arm64_x86_64-simulator"}) {
        fs::path aFW = aXC / slice / "Tolvane.framework";
        // Each binary begins with its build and slice, so a test can tell which one was extracted.
        writeFile(aFW / "Tolvane", x + " " + slice + " " + aRandom);
        writeFile(aFW / "Headers" / "Tolvane.h", std::string(2000, 'h'));
        writeFile(aFW / "Info.plist", "<plist " + slice + "/>");
      }
      ::chmod((aXC / "ios-arm64" / "Tolvane.framework" / "Tolvane").c_str(), 0755);
    }
    // touch sets every file to one time so entry times repeat on each run, and -n stores files
    // named like the binary instead of deflating them. The second zip run re-adds the native
    // device binary with -c, which takes its one-line entry comment from printf.
    std::string aCommand = "cd '" + aSrc.string() +
                           "' && TZ=UTC touch -d '2021-03-04 05:06:08' $(find . -type f) && zip -q -r -n Tolvane "
                           "package.zip native.xcframework bitcode.xcframework && printf 'slice binary\\n' | "
                           "zip -q -c -n Tolvane package.zip native.xcframework/ios-arm64/Tolvane.framework/Tolvane";
    // Without the zip tool, the fixture fails here.
    ASSERT_EQ(std::system(aCommand.c_str()), 0);
    sPackage = readFile(aSrc / "package.zip");
  }
  void TearDown() override {
    ::umask(mOldMask);
  }

  // Static, so the package is built once per test program.
  static std::string sPackage;
  platform::testing::TempDir mTemp{"tolvane-universal"};
  fs::path mDir;
  mode_t mOldMask = 0;
};
std::string Universal::sPackage;

// With bitcode false, the native folder's whole tree, both slices included, becomes the
// destination.
TEST_F(Universal, XCFrameworkTakesTheWholeSelectedFolder) {
  fs::path aOut = mDir / "Tolvane.xcframework";
  ASSERT_FALSE(writeXCFrameworkFromUniversal(sPackage, aOut.string(), false));
  std::set<std::string> aWant = {"Info.plist", "ios-arm64/", "ios-arm64_x86_64-simulator/"};
  for (std::string slice : {"ios-arm64", "ios-arm64_x86_64-simulator"})
    for (std::string p : {"/Tolvane.framework/", "/Tolvane.framework/Tolvane", "/Tolvane.framework/Headers/",
                          "/Tolvane.framework/Headers/Tolvane.h", "/Tolvane.framework/Info.plist"})
      aWant.insert(slice + p);
  EXPECT_EQ(tree(aOut), aWant);
  EXPECT_EQ(readFile(aOut / "Info.plist"), "<plist native/>");
  // The 0755 set on the binary survives the round trip through the archive, and files left at 0644
  // stay so.
  EXPECT_EQ(modeOf(aOut / "ios-arm64/Tolvane.framework/Tolvane"), 0755u);
  EXPECT_EQ(modeOf(aOut / "ios-arm64/Tolvane.framework/Info.plist"), 0644u);

  fs::path aBitcode = mDir / "B.xcframework";
  ASSERT_FALSE(writeXCFrameworkFromUniversal(sPackage, aBitcode.string(), true));
  EXPECT_EQ(readFile(aBitcode / "Info.plist"), "<plist bitcode/>");
}

// With bitcode true, each slice's framework contents become the destination, and the binary's
// prefix shows which build and slice they came from.
TEST_F(Universal, FrameworkTakesDeviceOrSimulatorSlicesOnly) {
  for (bool aSimulator : {false, true}) {
    fs::path aOut = mDir / (aSimulator ? "sim.framework" : "dev.framework");
    ASSERT_FALSE(writeFrameworkFromUniversal(sPackage, aOut.string(), true, aSimulator));
    EXPECT_EQ(tree(aOut), (std::set<std::string>{"Headers/", "Headers/Tolvane.h", "Info.plist", "Tolvane"}));
    std::string aSlice = aSimulator ? "ios-arm64_x86_64-simulator" : "ios-arm64";
    EXPECT_EQ(readFile(aOut / "Info.plist"), "<plist " + aSlice + "/>");
    EXPECT_EQ(readFile(aOut / "Tolvane").rfind("bitcode " + aSlice + " ", 0), 0u);
  }
}

// The native device slice, copied into a new archive, must keep each entry's method, compressed
// size, CRC, time, attributes, extra fields and comment, with only the name shortened.
TEST_F(Universal, ZipKeepsStoredDataAndEveryHeaderFieldButTheName) {
  fs::path aOut = mDir / "Tolvane.zip";
  ASSERT_FALSE(writeZipFromUniversal(sPackage, aOut.string(), false, false));
  std::string aBytes = readFile(aOut);

  zip_error_t e;
  zip_source_t* s1 = zip_source_buffer_create(sPackage.data(), sPackage.size(), 0, &e);
  zip_source_t* s2 = zip_source_buffer_create(aBytes.data(), aBytes.size(), 0, &e);
  zip_t* aIn = zip_open_from_source(s1, ZIP_RDONLY | ZIP_CHECKCONS, &e);
  zip_t* aNew = zip_open_from_source(s2, ZIP_RDONLY | ZIP_CHECKCONS, &e);
  ASSERT_TRUE(aIn && aNew);

  // Same entries in the same order, the slice's folder cut off the names.
  std::vector<std::string> aWant, aNames;
  std::string aPrefix = "native.xcframework/ios-arm64/";
  for (zip_int64_t i = 0; i < zip_get_num_entries(aIn, 0); i++) {
    std::string aName = zip_get_name(aIn, i, 0);
    // The slice folder entry itself is left out, since cutting the prefix would leave an empty
    // name.
    if (aName.rfind(aPrefix, 0) == 0 && aName.size() > aPrefix.size()) aWant.push_back(aName.substr(aPrefix.size()));
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(aNew, 0); i++) aNames.push_back(zip_get_name(aNew, i, 0));
  EXPECT_EQ(aNames, aWant);
  // The framework folder, its binary, the Headers folder, the header and Info.plist.
  EXPECT_EQ(aNames.size(), 5u);
  std::set<int> aMethods;
  for (zip_int64_t i = 0; i < zip_get_num_entries(aNew, 0); i++) {
    std::string aName = zip_get_name(aNew, i, 0);
    // The original entry is found by putting the cut prefix back.
    zip_int64_t j = zip_name_locate(aIn, ("native.xcframework/ios-arm64/" + aName).c_str(), 0);
    ASSERT_GE(j, 0) << aName;
    zip_stat_t a, b;
    zip_stat_index(aIn, j, 0, &a);
    zip_stat_index(aNew, i, 0, &b);
    EXPECT_EQ(a.comp_method, b.comp_method) << aName;
    EXPECT_EQ(a.comp_size, b.comp_size) << aName;
    EXPECT_EQ(a.crc, b.crc) << aName;
    EXPECT_EQ(a.mtime, b.mtime) << aName;
    aMethods.insert(b.comp_method);
    zip_uint8_t os1, os2;
    zip_uint32_t at1, at2;
    zip_file_get_external_attributes(aIn, j, 0, &os1, &at1);
    zip_file_get_external_attributes(aNew, i, 0, &os2, &at2);
    EXPECT_EQ(os1, os2);
    EXPECT_EQ(at1, at2) << aName;
    // Extra fields are compared one by one, in both the local and the central headers.
    for (zip_flags_t w : {ZIP_FL_LOCAL, ZIP_FL_CENTRAL}) {
      ASSERT_EQ(zip_file_extra_fields_count(aIn, j, w), zip_file_extra_fields_count(aNew, i, w)) << aName;
      for (zip_uint16_t k = 0; k < zip_file_extra_fields_count(aIn, j, w); k++) {
        zip_uint16_t id1, id2, l1, l2;
        const zip_uint8_t* f1 = zip_file_extra_field_get(aIn, j, k, &id1, &l1, w);
        const zip_uint8_t* f2 = zip_file_extra_field_get(aNew, i, k, &id2, &l2, w);
        EXPECT_EQ(id1, id2);
        EXPECT_EQ(std::string((const char*)f1, l1), std::string((const char*)f2, l2));
      }
    }
    zip_uint32_t c1 = 0, c2 = 0;
    const char* t1 = zip_file_get_comment(aIn, j, &c1, 0);
    const char* t2 = zip_file_get_comment(aNew, i, &c2, 0);
    EXPECT_EQ(std::string(t1 ? t1 : "", c1), std::string(t2 ? t2 : "", c2));
  }
  // Both methods must occur, so the copy is checked on stored and deflated data alike.
  EXPECT_EQ(aMethods, (std::set<int>{ZIP_CM_STORE, ZIP_CM_DEFLATE}));
  // The stored binary must not come out deflated, nor the header deflated data stored.
  zip_stat_t aBinary, aHeader;
  zip_stat(aNew, "Tolvane.framework/Tolvane", 0, &aBinary);
  zip_stat(aNew, "Tolvane.framework/Headers/Tolvane.h", 0, &aHeader);
  EXPECT_EQ(aBinary.comp_method, ZIP_CM_STORE);
  EXPECT_EQ(aHeader.comp_method, ZIP_CM_DEFLATE);
  zip_uint32_t aLen = 0;
  const char* aComment = zip_file_get_comment(aNew, zip_name_locate(aNew, "Tolvane.framework/Tolvane", 0), &aLen, 0);
  // The comment added by the second zip run must be carried over.
  EXPECT_EQ(std::string(aComment ? aComment : "", aLen), "slice binary");
  zip_discard(aIn);
  zip_discard(aNew);
}

// The only entry has two components, too few to lie in a slice, so nothing is copied, yet the
// older file is still replaced.
TEST_F(Universal, ZipWithNothingSelectedIsAnEmptyArchive) {
  fs::path aOut = mDir / "none.zip";
  writeFile(aOut, "old content that must go");
  std::string aNoSlices = libzipArchive({{"native.xcframework/Info.plist", "x"}});
  ASSERT_FALSE(writeZipFromUniversal(aNoSlices, aOut.string(), false, true));
  // An archive with no entries: 22 bytes, the first four set below and the rest zero.
  std::string aEmpty(22, '\0');
  aEmpty[0] = 'P', aEmpty[1] = 'K', aEmpty[2] = 5, aEmpty[3] = 6;
  EXPECT_EQ(readFile(aOut), aEmpty);
}

TEST_F(Universal, EntriesLeavingTheDestinationAreNeverWritten) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string error;  // after "archive entry <name> would be written "
  };
  // In "climb", a/../../escaped ends one level above the destination. In "climb after dir",
  // ../escaped/ goes above it at once.
  std::vector<Case> aCases = {
      {"climb", {{"native.xcframework/", ""}, {"native.xcframework/a/../../escaped", "x"}}, "outside "},
      {"climb after dir", {{"native.xcframework/", ""}, {"native.xcframework/../escaped/", ""}}, "outside "},
  };
  for (const auto& c : aCases) {
    fs::path aOut = mDir / "out" / "T.xcframework";
    fs::remove_all(mDir / "out");
    // Each case must fail with the entry's name and the destination in the message, and nothing
    // named escaped may appear beside the destination.
    auto e = writeXCFrameworkFromUniversal(libzipArchive(c.entries), aOut.string(), false);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e.text(), "archive entry " + c.entries.back().name + " would be written " + c.error + aOut.string())
        << c.name;
    EXPECT_FALSE(fs::exists(mDir / "out" / "escaped")) << c.name;
  }
  // An entry that stays inside after "..", and a zip name climbing out.
  fs::path aOut = mDir / "in.xcframework";
  // a/../kept resolves to kept inside the destination, so it is written.
  ASSERT_FALSE(writeXCFrameworkFromUniversal(
      libzipArchive({{"native.xcframework/", ""}, {"native.xcframework/a/../kept", "k"}}), aOut.string(), false));
  EXPECT_EQ(readFile(aOut / "kept"), "k");
  // After the folder and slice are dropped, T.framework/../../x climbs above the archive's top
  // level.
  auto e = writeZipFromUniversal(libzipArchive({{"native.xcframework/ios/T.framework/../../x", "x"}}),
                                 (mDir / "z.zip").string(), false, false);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("would be written outside"), std::string::npos);
}

// The folder is built afresh beside the destination, so links in an older
// folder there are never written through; the older folder goes as a whole.
TEST_F(Universal, LinksInAnOlderDestinationAreNeverFollowed) {
  fs::path aOut = mDir / "T.framework";
  // An older destination holding a folder link and a file link, both into elsewhere.
  fs::create_directories(aOut);
  fs::create_directories(mDir / "elsewhere");
  fs::create_directory_symlink(mDir / "elsewhere", aOut / "Headers");
  fs::create_symlink(mDir / "elsewhere" / "victim", aOut / "Info.plist");
  std::string aFramework = "native.xcframework/ios-arm64/T.framework/";
  std::string aPackage = libzipArchive({{aFramework, ""},
                                        {aFramework + "Headers/", ""},
                                        {aFramework + "Headers/T.h", "h"},
                                        {aFramework + "Info.plist", "p"}});
  // The new folder replaces the old one whole, so neither link is written through.
  ASSERT_FALSE(writeFrameworkFromUniversal(aPackage, aOut.string(), false, false));
  EXPECT_FALSE(fs::is_symlink(aOut / "Headers"));
  EXPECT_FALSE(fs::is_symlink(aOut / "Info.plist"));
  EXPECT_EQ(readFile(aOut / "Headers" / "T.h"), "h");
  EXPECT_EQ(readFile(aOut / "Info.plist"), "p");
  EXPECT_TRUE(fs::is_empty(mDir / "elsewhere"));
}

// A failure part way through leaves an older folder, and an older archive,
// exactly as they were, with nothing beside them.
TEST_F(Universal, FailureLeavesTheOlderFormsAndNoTemporary) {
  fs::path aOut = mDir / "out";
  writeFile(aOut / "T.xcframework" / "Old.h", "older");
  writeFile(aOut / "T.zip", "older zip");
  // The third entry climbs out. The folder form meets it after Info.plist has already been
  // extracted; the archive form skips Info.plist and fails on its first copy.
  std::string aHostile = libzipArchive({{"native.xcframework/", ""},
                                        {"native.xcframework/Info.plist", "newer"},
                                        {"native.xcframework/ios/T.framework/../../../escaped", "x"}});
  ASSERT_TRUE(writeXCFrameworkFromUniversal(aHostile, (aOut / "T.xcframework").string(), false));
  ASSERT_TRUE(writeZipFromUniversal(aHostile, (aOut / "T.zip").string(), false, false));
  // Only the older forms remain, with no temporary folder or file beside them.
  EXPECT_EQ(tree(aOut), (std::set<std::string>{"T.xcframework/", "T.xcframework/Old.h", "T.zip"}));
  EXPECT_EQ(readFile(aOut / "T.xcframework" / "Old.h"), "older");
  EXPECT_EQ(readFile(aOut / "T.zip"), "older zip");
}

TEST_F(Universal, BrokenPackagesFailWithTheReadersErrorAndWriteNothing) {
  // Half the package, which libzip cannot open.
  std::string aTruncated = sPackage.substr(0, sPackage.size() / 2);
  std::string aCorrupt = sPackage;
  // Damage the first file's data: its checksum no longer matches.
  size_t aAt = aCorrupt.find("<plist native/>");
  ASSERT_NE(aAt, std::string::npos);
  // Flipping 0x20 changes one letter's case, so the stored CRC no longer matches.
  aCorrupt[aAt + 1] ^= 0x20;

  fs::path aOut = mDir / "T.xcframework";
  auto e = writeXCFrameworkFromUniversal(aTruncated, aOut.string(), false);
  ASSERT_TRUE(e);
  // The line is libzip's own.
  EXPECT_EQ(e.text(), libzipOpenError(aTruncated));
  EXPECT_FALSE(e.text().empty());
  // The open fails before anything is made.
  EXPECT_FALSE(fs::exists(aOut));
  e = writeZipFromUniversal(aTruncated, (mDir / "T.zip").string(), false, false);
  ASSERT_TRUE(e);
  EXPECT_FALSE(fs::exists(mDir / "T.zip"));

  e = writeXCFrameworkFromUniversal(aCorrupt, aOut.string(), false);
  ASSERT_TRUE(e);
  // libzip reports the mismatch while the entry is read, part way through the extraction.
  EXPECT_EQ(e.text(), "CRC error");
  // Any path left must lie under src or under the destination's own name, so no temporary folder
  // is left beside it.
  for (const auto& p : tree(mDir)) EXPECT_TRUE(p.rfind("src/", 0) == 0 || p.rfind("T.xcframework/", 0) == 0) << p;
}

TEST_F(Universal, FileEntriesNeedTheirFolderAndKeepThePackagesPermissions) {
  // No directory entries: the first file has no folder to go into.
  fs::path aOut = mDir / "T.xcframework";
  std::string aNoDirs = libzipArchive({{"native.xcframework/Info.plist", "x"}});
  auto e = writeXCFrameworkFromUniversal(aNoDirs, aOut.string(), false);
  ASSERT_TRUE(e);
  // The message names the file's place under the destination, not the replacement folder it was
  // being written into.
  EXPECT_EQ(e.text(), "open " + aOut.string() + "/Info.plist: no such file or directory");

  // libzip's default entry modes, less the umask.
  std::string aWithDirs = libzipArchive({{"native.xcframework/", ""}, {"native.xcframework/Info.plist", "x"}});
  ASSERT_FALSE(writeXCFrameworkFromUniversal(aWithDirs, aOut.string(), false));
  EXPECT_EQ(modeOf(aOut), 0755u);
  EXPECT_EQ(modeOf(aOut / "Info.plist"), 0644u);
}

}  // namespace
}  // namespace sdk
