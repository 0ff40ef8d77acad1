#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/system.h"
#include "platform/temp_dir_testing.h"

namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = mTemp.Path();
    mOldMask = ::umask(022);
  }
  void TearDown() override {
    ::umask(mOldMask);
  }
  std::set<std::string> names(const fs::path& pDir) const {
    std::set<std::string> aOut;
    for (const auto& e : fs::directory_iterator(pDir)) aOut.insert(e.path().filename().string());
    return aOut;
  }
  platform::testing::TempDir mTemp{"replace_file_test"};
  fs::path mDir;
  mode_t mOldMask = 0;
};

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(ReplaceFileTest, CreatesWithModeLessUmaskAndReplacesKeepingMode) {
  auto aPath = (mDir / "f").string();
  ASSERT_FALSE(platform::WriteFileAtomic(aPath, "a longer first text", 0666));
  EXPECT_EQ(modeOf(aPath), 0644u);
  ::chmod(aPath.c_str(), 0600);
  ASSERT_FALSE(platform::WriteFileAtomic(aPath, "short", 0644));
  EXPECT_EQ(*platform::ReadWholeFile(aPath), "short");
  EXPECT_EQ(modeOf(aPath), 0600u);  // an existing file keeps its bits
  EXPECT_EQ(names(mDir), std::set<std::string>{"f"});
}

TEST_F(ReplaceFileTest, WritesThroughSymlinkAndReportsOpenErrors) {
  auto aTarget = (mDir / "target").string();
  auto aLink = (mDir / "link").string();
  fs::create_symlink(aTarget, aLink);
  ASSERT_FALSE(platform::WriteFileAtomic(aLink, "x", 0644));
  EXPECT_EQ(*platform::ReadWholeFile(aTarget), "x");
  EXPECT_TRUE(fs::is_symlink(aLink));

  auto aMissing = (mDir / "no" / "f").string();
  auto e = platform::WriteFileAtomic(aMissing, "x", 0644);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "open " + aMissing + ": no such file or directory");
  e = platform::WriteFileAtomic(mDir.string(), "x", 0644);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "open " + mDir.string() + ": is a directory");
}

TEST_F(ReplaceFileTest, UncommittedFileLeavesOlderOneAndNoTemporary) {
  auto aPath = (mDir / "lib.aar").string();
  std::ofstream(aPath) << "older";
  {
    auto f = platform::ReplacementFile::Open(aPath, 0644);
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->Write("newer, but never finished"));
  }
  EXPECT_EQ(*platform::ReadWholeFile(aPath), "older");
  EXPECT_EQ(names(mDir), std::set<std::string>{"lib.aar"});
}

TEST_F(ReplaceFileTest, DeviceDestinationIsWrittenInPlace) {
  ASSERT_FALSE(platform::WriteFileAtomic("/dev/null", "x", 0644));
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(ReplaceFileTest, FolderIsReplacedWholeOnlyOnCommit) {
  auto aDest = mDir / "x.xcframework";
  fs::create_directories(aDest / "old-only");
  std::ofstream(aDest / "Info.plist") << "older";
  {
    auto f = platform::ReplacementFolder::Open(aDest.string());
    ASSERT_TRUE(f);
    fs::create_directories(fs::path(f->BuildPath()) / "half");
  }
  EXPECT_EQ(names(aDest), (std::set<std::string>{"Info.plist", "old-only"}));
  EXPECT_EQ(names(mDir), std::set<std::string>{"x.xcframework"});

  {
    auto f = platform::ReplacementFolder::Open(aDest.string());
    ASSERT_TRUE(f);
    fs::create_directories(f->BuildPath());
    std::ofstream(fs::path(f->BuildPath()) / "Info.plist") << "newer";
    ASSERT_FALSE(f->Commit());
  }
  EXPECT_EQ(names(aDest), std::set<std::string>{"Info.plist"});
  EXPECT_EQ(*platform::ReadWholeFile((aDest / "Info.plist").string()), "newer");
  EXPECT_EQ(names(mDir), std::set<std::string>{"x.xcframework"});

  // Nothing built: the folder there stays.
  auto f = platform::ReplacementFolder::Open(aDest.string());
  ASSERT_TRUE(f);
  ASSERT_FALSE(f->Commit());
  EXPECT_EQ(names(aDest), std::set<std::string>{"Info.plist"});
  EXPECT_EQ(names(mDir), std::set<std::string>{"x.xcframework"});
}

// A run ended by a signal takes its temporaries with it and still ends by
// that signal.
TEST_F(ReplaceFileTest, SignalRemovesTemporariesAndEndsTheRun) {
  for (int aSignal : {SIGINT, SIGTERM, SIGHUP}) {
    auto aDest = mDir / "x.framework";
    auto aFile = mDir / "f";
    fs::create_directories(aDest);
    std::ofstream(aFile) << "older";
    pid_t aChild = ::fork();
    ASSERT_GE(aChild, 0);
    if (aChild == 0) {
      auto f = platform::ReplacementFolder::Open(aDest.string());
      auto g = platform::ReplacementFile::Open(aFile.string(), 0644);
      if (!f || !g || g->Write("newer")) ::_exit(3);
      fs::create_directories(fs::path(f->BuildPath()) / "a" / "b");
      std::ofstream(fs::path(f->BuildPath()) / "a" / "b" / "c") << "half";
      ::raise(aSignal);
      ::_exit(4);
    }
    int aStatus = 0;
    ASSERT_EQ(::waitpid(aChild, &aStatus, 0), aChild);
    ASSERT_TRUE(WIFSIGNALED(aStatus)) << aSignal << " " << aStatus;
    EXPECT_EQ(WTERMSIG(aStatus), aSignal);
    EXPECT_EQ(names(mDir), (std::set<std::string>{"f", "x.framework"})) << aSignal;
    EXPECT_TRUE(names(aDest).empty());
    EXPECT_EQ(*platform::ReadWholeFile(aFile.string()), "older");
  }
}

}  // namespace
