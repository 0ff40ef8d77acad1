/*
 * Tests WriteFile against a real temporary directory. A new file gets the requested mode less the
 * umask. An existing file is truncated and keeps its own permission bits. A symlink is written
 * through to its target, and a failed open gives an error naming the operation and the path. SetUp
 * gives each test its own directory and a fixed umask, and TearDown undoes both.
 */
#include "common/write_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/system.h"

namespace {

class WriteFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and the test name make the directory unique per run and per test, so
    // concurrent runs and separate tests never share files.
    mDir = std::filesystem::temp_directory_path() /
           ("write_file_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(mDir);
    std::filesystem::create_directories(mDir);
    // A fixed umask makes the expected modes exact: 0666 less 022 gives 0644. The old mask is kept
    // so TearDown can restore it.
    mOldMask = ::umask(022);
  }
  void TearDown() override {
    ::umask(mOldMask);
    std::filesystem::remove_all(mDir);
  }
  std::filesystem::path mDir;
  mode_t mOldMask = 0;
};

unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(WriteFileTest, CreatesWithModeLessUmaskAndTruncatesKeepingMode) {
  auto aPath = (mDir / "f").string();
  ASSERT_FALSE(common::WriteFile(aPath, "a longer first text", 0666));
  EXPECT_EQ(modeOf(aPath), 0644u);
  ::chmod(aPath.c_str(), 0600);
  ASSERT_FALSE(common::WriteFile(aPath, "short", 0644));
  EXPECT_EQ(*platform::ReadWholeFile(aPath), "short");
  EXPECT_EQ(modeOf(aPath), 0600u);  // an existing file keeps its bits
}

TEST_F(WriteFileTest, WritesThroughSymlinkAndReportsOpenErrors) {
  auto aTarget = (mDir / "target").string();
  auto aLink = (mDir / "link").string();
  std::filesystem::create_symlink(aTarget, aLink);
  ASSERT_FALSE(common::WriteFile(aLink, "x", 0644));
  EXPECT_EQ(*platform::ReadWholeFile(aTarget), "x");

  auto aMissing = (mDir / "no" / "f").string();
  auto e = common::WriteFile(aMissing, "x", 0644);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "open " + aMissing + ": no such file or directory");
}

}  // namespace
