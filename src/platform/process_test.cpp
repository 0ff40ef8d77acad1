#include "platform/process.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(RunCapturingOutput, PassesArgumentsAsTheyAreAndCapturesStandardOutputOnly) {
  // printf repeats its format for every argument, one per line.
  auto aOut = RunCapturingOutput("sh", {"-c", "printf '[%s]\\n' \"$@\"; echo noise >&2", "sh", "a b", "", "*", "$HOME",
                                        "'q'"});
  ASSERT_TRUE(aOut.ok()) << aOut.error().text();
  EXPECT_EQ(*aOut, "[a b]\n[]\n[*]\n[$HOME]\n['q']\n");
}

TEST(RunCapturingOutput, StandardInputIsEmpty) {
  auto aOut = RunCapturingOutput("sh", {"-c", "wc -c"});
  ASSERT_TRUE(aOut.ok()) << aOut.error().text();
  EXPECT_EQ(std::stoi(*aOut), 0);
}

TEST(RunCapturingOutput, LargeOutputIsReadWhole) {
  auto aOut = RunCapturingOutput("head", {"-c", "1000000", "/dev/zero"});
  ASSERT_TRUE(aOut.ok()) << aOut.error().text();
  EXPECT_EQ(aOut->size(), 1000000u);
}

TEST(RunCapturingOutput, FailuresAreNamed) {
  auto aExit = RunCapturingOutput("sh", {"-c", "echo partial; exit 3"});
  ASSERT_FALSE(aExit.ok());
  EXPECT_EQ(aExit.error().text(), "exit status 3");

  auto aSignal = RunCapturingOutput("sh", {"-c", "kill -KILL $$"});
  ASSERT_FALSE(aSignal.ok());
  EXPECT_EQ(aSignal.error().text(), "signal: killed");

  auto aMissing = RunCapturingOutput("no-such-program-tolvane", {});
  ASSERT_FALSE(aMissing.ok());
  EXPECT_EQ(aMissing.error().text(), "cannot start no-such-program-tolvane: no such file or directory");
}

}  // namespace
}  // namespace platform
