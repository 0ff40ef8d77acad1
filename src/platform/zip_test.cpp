#include "platform/zip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/temp_dir_testing.h"

namespace platform {
namespace {

struct Member {
  std::string Name;
  std::string Data;
  bool Stored;
};

// An archive written by libzip, as bytes.
std::string makeZip(const std::vector<Member>& pMembers) {
  char aPath[] = "/tmp/tv-archive-XXXXXX";
  int aFd = mkstemp(aPath);
  close(aFd);
  int aCode = 0;
  zip_t* aZip = zip_open(aPath, ZIP_TRUNCATE, &aCode);
  EXPECT_NE(aZip, nullptr);
  for (const Member& aMember : pMembers) {
    zip_source_t* aSource = zip_source_buffer(aZip, aMember.Data.data(), aMember.Data.size(), 0);
    zip_int64_t aIndex = zip_file_add(aZip, aMember.Name.c_str(), aSource, ZIP_FL_ENC_RAW);
    EXPECT_GE(aIndex, 0);
    zip_set_file_compression(aZip, (zip_uint64_t)aIndex, aMember.Stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  EXPECT_EQ(zip_close(aZip), 0);
  std::ifstream aIn(aPath, std::ios::binary);
  std::stringstream aBytes;
  aBytes << aIn.rdbuf();
  unlink(aPath);
  return aBytes.str();
}

class TempFile {
 public:
  explicit TempFile(const std::string& pBytes) {
    char aPath[] = "/tmp/tv-archive-XXXXXX";
    int aFd = mkstemp(aPath);
    EXPECT_EQ(write(aFd, pBytes.data(), pBytes.size()), (ssize_t)pBytes.size());
    close(aFd);
    mPath = aPath;
  }
  ~TempFile() { unlink(mPath.c_str()); }
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

std::string zipErrorText(int pCode) {
  zip_error_t aError;
  zip_error_init_with_code(&aError, pCode);
  std::string aText = zip_error_strerror(&aError);
  zip_error_fini(&aError);
  aText[0] = (char)std::tolower((unsigned char)aText[0]);
  return "zip: " + aText;
}

const std::vector<Member> sMembers = {
    {"AndroidManifest.xml", std::string(5000, 'm') + "end", false},
    {"resources.arsc", "table bytes \x01\x02\x03", true},
    {"res/empty", "", true},
    {"res/x/y.bin", std::string(70000, '\x7f'), false},
};

void expectMembers(const ZipFile& pArchive) {
  ASSERT_EQ(pArchive.Names().size(), sMembers.size());
  for (size_t i = 0; i < sMembers.size(); ++i) {
    EXPECT_EQ(pArchive.Names()[i], sMembers[i].Name);
    auto aData = pArchive.Read(i);
    ASSERT_TRUE(aData) << aData.error().text();
    EXPECT_EQ(*aData, sMembers[i].Data);
    auto aView = pArchive.ReadView(i);
    ASSERT_TRUE(aView) << aView.error().text();
    EXPECT_EQ(aView->View(), sMembers[i].Data);
  }
}

// Plain archives are read from the directory directly; ones with a prefix, a
// comment that does not reach the end or trailing bytes go through libzip.
// Either way the entries read the same.
TEST(ZipFile, EntriesReadTheSameWhoeverReadsTheDirectory) {
  const std::string aPlain = makeZip(sMembers);
  std::string aPrefixed = "#!/bin/sh\nexit 0\n" + aPlain;
  std::string aTrailing = aPlain + std::string(7, '\0');
  const std::string* aCases[] = {&aPlain, &aPrefixed, &aTrailing};
  for (const std::string* aBytes : aCases) {
    TempFile aFile(*aBytes);
    auto aArchive = ZipFile::Open(aFile.Path());
    if (aBytes != &aPlain && !aArchive) continue;  // libzip may refuse these; that is its call
    ASSERT_TRUE(aArchive) << aArchive.error().text();
    expectMembers(*aArchive);
  }
}

// A damaged entry: Read reports what libzip reports; a view of a stored entry
// does not compute the checksum, so its bytes come back as stored.
TEST(ZipFile, DamagedEntries) {
  std::string aBytes = makeZip(sMembers);
  size_t aStored = aBytes.find("table bytes");
  ASSERT_NE(aStored, std::string::npos);
  aBytes[aStored] = 'T';
  TempFile aFile(aBytes);
  auto aArchive = ZipFile::Open(aFile.Path());
  ASSERT_TRUE(aArchive) << aArchive.error().text();
  auto aRead = aArchive->Read(1);
  ASSERT_FALSE(aRead);
  EXPECT_EQ(aRead.error().text(), zipErrorText(ZIP_ER_CRC));
  auto aView = aArchive->ReadView(1);
  ASSERT_TRUE(aView);
  EXPECT_EQ(aView->View(), "Table bytes \x01\x02\x03");

  // Deflated data damaged: the failure is libzip's, whatever it finds.
  std::string aDeflated = makeZip({{"a", std::string(3000, 'a') + "xyz", false}});
  aDeflated[40] = (char)~aDeflated[40];
  TempFile aFile2(aDeflated);
  auto aArchive2 = ZipFile::Open(aFile2.Path());
  ASSERT_TRUE(aArchive2) << aArchive2.error().text();
  auto aRead2 = aArchive2->Read(0);
  ASSERT_FALSE(aRead2);
  EXPECT_EQ(aRead2.error().text().rfind("zip: ", 0), 0u) << aRead2.error().text();
}

TEST(ZipFile, NotAnArchive) {
  for (const std::string& aBytes : {std::string(), std::string("PK\x05\x06 short"), std::string(100, 'x')}) {
    TempFile aFile(aBytes);
    auto aArchive = ZipFile::Open(aFile.Path());
    ASSERT_FALSE(aArchive);
    EXPECT_EQ(aArchive.error().text().rfind("zip: ", 0), 0u) << aArchive.error().text();
  }
}

// Directories that do not add up are never read directly.
TEST(ZipFile, CentralDirectoryChecks) {
  const std::string aPlain = makeZip(sMembers);
  std::vector<std::string> aNames;
  auto aEntries = ReadCentralDirectory(aPlain, aNames);
  ASSERT_TRUE(aEntries);
  ASSERT_EQ(aNames.size(), sMembers.size());
  const size_t aEnd = aPlain.rfind("PK\x05\x06");
  ASSERT_NE(aEnd, std::string::npos);
  auto aBroken = [&](size_t pAt, char pValue) {
    std::string aBytes = aPlain;
    aBytes[pAt] = pValue;
    return !ReadCentralDirectory(aBytes, aNames);
  };
  EXPECT_TRUE(aBroken(aEnd + 8, 9));                           // entries on this disk differ from the total
  EXPECT_TRUE(aBroken(aEnd + 12, aPlain[aEnd + 12] + 1));      // directory size
  EXPECT_TRUE(aBroken(aEnd + 4, 1));                           // another disk
  const size_t aFirst = aPlain.find("PK\x01\x02");
  EXPECT_TRUE(aBroken(aFirst + 8, 1));                         // encrypted
  EXPECT_TRUE(aBroken(aFirst + 30, 3));                        // extra field overruns
  EXPECT_TRUE(aBroken(aFirst + 46, '\0'));                     // NUL in a name
  EXPECT_FALSE(ReadCentralDirectory(aPlain.substr(0, aPlain.size() - 1), aNames));
  // Every cut of the directory and end record is refused, never read past.
  for (size_t aCut = aFirst; aCut < aPlain.size(); ++aCut)
    EXPECT_FALSE(ReadCentralDirectory(std::string_view(aPlain).substr(0, aCut), aNames)) << aCut;
}

// Copied entries read back the same under their new names; an archive
// without entries is the end record alone.
TEST(ZipWriter, CopiesEntriesAsTheyAre) {
  const std::string aBytes = makeZip(sMembers);
  auto aSource = ZipArchive::FromBytes(aBytes);
  ASSERT_TRUE(aSource) << aSource.error().text();
  ASSERT_EQ(aSource->Count(), sMembers.size());
  testing::TempDir aDir("tv-zip");
  for (size_t aCopies : {sMembers.size(), size_t(0)}) {
    const std::string aPath = (aDir / "copy.zip").string();
    int aFd = ::open(aPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(aFd, 0);
    auto aWriter = ZipWriter::Create(aFd, aPath);
    ASSERT_TRUE(aWriter) << aWriter.error().text();
    for (size_t i = 0; i < aCopies; ++i) {
      auto aName = aSource->Name(i);
      ASSERT_TRUE(aName);
      ASSERT_FALSE((*aWriter)->CopyEntry(*aSource, i, "x/" + std::string(*aName)));
    }
    ASSERT_FALSE((*aWriter)->Close());
    ::close(aFd);
    auto aCopy = ZipFile::Open(aPath);
    ASSERT_TRUE(aCopy) << aCopy.error().text();
    ASSERT_EQ(aCopy->Names().size(), aCopies);
    for (size_t i = 0; i < aCopies; ++i) {
      EXPECT_EQ(aCopy->Names()[i], "x/" + sMembers[i].Name);
      auto aData = aCopy->Read(i);
      ASSERT_TRUE(aData) << aData.error().text();
      EXPECT_EQ(*aData, sMembers[i].Data);
    }
  }
  EXPECT_EQ(std::filesystem::file_size(aDir / "copy.zip"), 22u);
}

// Names are resolved lexically below the destination; climbing out is refused.
TEST(ZipExtractor, WritesBelowTheFolderOnly) {
  const std::string aBytes = makeZip(sMembers);
  auto aSource = ZipArchive::FromBytes(aBytes);
  ASSERT_TRUE(aSource);
  testing::TempDir aDir("tv-zip");
  const std::string aRoot = (aDir / "out").string();
  std::filesystem::create_directory(aRoot);
  ZipExtractor aExtractor(*aSource, aRoot, "dest");
  auto aTo = SplitZipName("res/../x.bin");
  ASSERT_FALSE(aExtractor.Extract(3, "res/x/y.bin", aTo));
  std::ifstream aIn(aRoot + "/x.bin", std::ios::binary);
  std::stringstream aRead;
  aRead << aIn.rdbuf();
  EXPECT_EQ(aRead.str(), sMembers[3].Data);
  auto aOut = SplitZipName("res/../../x.bin");
  EXPECT_EQ(aExtractor.Extract(3, "res/../../x.bin", aOut).text(),
            "archive entry res/../../x.bin would be written outside dest");
  EXPECT_FALSE(std::filesystem::exists(aDir / "x.bin"));
}

}  // namespace
}  // namespace platform
