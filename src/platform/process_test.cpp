#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/temp_dir_testing.h"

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

TEST(StartDetached, DoesNotWaitPassesArgumentsAsTheyAreAndLeavesNoChild) {
  testing::TempDir aDir("tolvane-detached");
  auto aFile = aDir / "args";
  auto aGate = aDir / "gate";
  ASSERT_EQ(mkfifo(aGate.c_str(), 0600), 0);
  // The program blocks on the gate until the test opens it, so returning
  // at all shows that the start does not wait for the program.
  auto e = StartDetached("sh", {"-c", "read x < \"$1\"; shift; printf '[%s]\\n' \"$@\" > \"$0\"; echo noise; echo noise >&2",
                                aFile.string(), aGate.string(), "a b", "", "*", "$HOME"});
  ASSERT_FALSE(e) << e.text();
  EXPECT_FALSE(std::filesystem::exists(aFile));
  // Neither the program nor a helper is left as our child.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Opened without blocking, so a program that never reached the gate fails
  // the test instead of hanging it.
  int aGateFd = -1;
  for (int i = 0; i < 1200 && aGateFd < 0; i++) {
    aGateFd = open(aGate.c_str(), O_WRONLY | O_NONBLOCK);
    if (aGateFd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(aGateFd, 0) << "the program never waited at the gate";
  EXPECT_EQ(write(aGateFd, "go\n", 3), 3);
  close(aGateFd);

  // Generous: the program runs on a machine that may be loaded or emulated.
  std::string aText;
  for (int i = 0; i < 600 && aText.find("$HOME") == std::string::npos; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream aIn(aFile);
    std::stringstream aBuf;
    aBuf << aIn.rdbuf();
    aText = aBuf.str();
  }
  EXPECT_EQ(aText, "[a b]\n[]\n[*]\n[$HOME]\n");
}

TEST(StartDetached, AProgramThatCannotStartIsAnError) {
  auto e = StartDetached("no-such-program-tolvane", {"x"});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "cannot start no-such-program-tolvane: no such file or directory");
  e = StartDetached("/dev/null", {});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "cannot start /dev/null: permission denied");
}

}  // namespace
}  // namespace platform
