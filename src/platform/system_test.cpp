/*
 * Unit tests for the system helpers: RFC 3339 parsing is checked against fixed Unix-second values
 * and a list of texts that must be refused, and an atomic write is checked for the mode it leaves
 * on a file that already exists.
 */
#include "platform/system.h"
#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/temp_dir_testing.h"

namespace platform {
namespace {

TEST(ParseRFC3339, FormsAndRefusals) {
  EXPECT_EQ(ParseRFC3339("2023-12-15T11:34:44Z"), 1702640084);
  EXPECT_EQ(ParseRFC3339("2023-12-15T11:34:44.123456Z"), 1702640084);
  // These two express the same instant with offsets: 12:34 at +01:00 and 10:04 at -01:30 both come
  // back to 11:34 UTC, so the expected value stays the same.
  EXPECT_EQ(ParseRFC3339("2023-12-15T12:34:44+01:00"), 1702640084);
  EXPECT_EQ(ParseRFC3339("2023-12-15T10:04:44-01:30"), 1702640084);
  EXPECT_EQ(ParseRFC3339("0001-01-01T00:00:00Z"), -62135596800);
  EXPECT_EQ(ParseRFC3339("2024-02-29T00:00:00Z"), 1709164800);
  // Each refusal breaks one rule: a missing time or zone, month 13, an empty fraction, trailing
  // text, an offset without its colon, a non-digit year, or a day past the month's end, including
  // 29 February in a non-leap year.
  for (const char* aBad : {"", "2023-12-15", "2023-12-15T11:34:44", "2023-13-15T11:34:44Z", "2023-12-15T11:34:44.Z",
                           "2023-12-15T11:34:44Zx", "2023-12-15T11:34:44+0100", "x023-12-15T11:34:44Z",
                           "2023-02-31T00:00:00Z", "2023-02-29T00:00:00Z", "2023-04-31T00:00:00Z"})
    EXPECT_FALSE(ParseRFC3339(aBad).has_value()) << aBad;
}

// A secret written over a file that others could read is private afterwards;
// an ordinary write keeps the old bits.
TEST(WriteFileAtomic, PrivateWritesTightenTheMode) {
  testing::TempDir aDir("tolvane-sys");
  std::string aPath = aDir / "key.jwk";
  std::ofstream(aPath) << "old";
  chmod(aPath.c_str(), 0644);
  // The plain write asks for 0600 but must keep the 0644 already on the file.
  ASSERT_FALSE(WriteFileAtomic(aPath, "plain", 0600));
  struct stat aSt {};
  stat(aPath.c_str(), &aSt);
  EXPECT_EQ(aSt.st_mode & 0777, 0644u);
  // The private write narrows the same file to 0600, and the read below shows its content was
  // replaced as well.
  ASSERT_FALSE(WritePrivateFileAtomic(aPath, "secret"));
  stat(aPath.c_str(), &aSt);
  EXPECT_EQ(aSt.st_mode & 0777, 0600u);
  EXPECT_EQ(*ReadWholeFile(aPath), "secret");
}

}  // namespace
}  // namespace platform
