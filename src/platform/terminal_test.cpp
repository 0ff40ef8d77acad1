/*
 * Tests for the standard-input readers in two settings. StdinTest swaps fd 0 for a pipe or
 * /dev/null inside the test process and puts the saved descriptor back afterwards. This covers
 * ReadLine, and ReadPassword's refusal of input that is not a terminal. PasswordTerminal opens a
 * pseudo-terminal and forks a child that calls ReadPassword with the slave side as stdin. The
 * parent types on the master side, watches the slave's echo flag, and collects the child's result
 * through a pipe. Signals go to that child, so a process that dies or stops affects only itself.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {
namespace {

// Puts something else on fd 0 for one test and brings the real one back.
class StdinTest : public ::testing::Test {
 protected:
  // The duplicate keeps the real stdin open while fd 0 is replaced; TearDown restores it with dup2
  // and closes the copy.
  void SetUp() override { mSaved = dup(STDIN_FILENO); }
  void TearDown() override {
    dup2(mSaved, STDIN_FILENO);
    close(mSaved);
  }
  // Stdin becomes a pipe holding pData, closed at the far end.
  void feed(const std::string& pData) {
    int aFDs[2];
    ASSERT_EQ(pipe(aFDs), 0);
    // Writing before anyone reads works only because the test texts are short enough to fit in the
    // pipe's buffer.
    ASSERT_EQ(write(aFDs[1], pData.data(), pData.size()), (ssize_t)pData.size());
    // Closing the write end is what lets ReadLine see end of input after the data.
    close(aFDs[1]);
    // After dup2, fd 0 is the read end; the original descriptor is closed so the pipe has a single
    // reader.
    dup2(aFDs[0], STDIN_FILENO);
    close(aFDs[0]);
  }
  int mSaved = -1;
};

TEST_F(StdinTest, ReadLineTakesOneLineAtATime) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;  // successive results, the last at end of input
  };
  // Each input is read until end of input, which gives the empty text at the end of each list; a
  // carriage return stays part of its line.
  const Case aCases[] = {
      {"first\nsecond\n", {"first\n", "second\n", ""}},
      {"123456\r\nlast", {"123456\r\n", "last", ""}},
      {"\n\n", {"\n", "\n", ""}},
      {"", {""}},
  };
  for (const auto& c : aCases) {
    // Each case gets a fresh pipe; the dup2 in feed drops the previous one, which is already at
    // end of input.
    feed(c.input);
    for (const auto& aWant : c.lines) {
      auto aLine = ReadLine();
      ASSERT_TRUE(aLine.ok()) << aLine.error().text();
      EXPECT_EQ(*aLine, aWant) << c.input;
    }
  }
}

TEST_F(StdinTest, ReadLineLeavesTheRestUnread) {
  // ReadLine takes one byte at a time, so the second line must still be in the pipe for the plain
  // read below.
  feed("yes\nsecret answer\n");
  auto aLine = ReadLine();
  ASSERT_TRUE(aLine.ok());
  EXPECT_EQ(*aLine, "yes\n");
  char aBuf[64];
  ssize_t n = read(STDIN_FILENO, aBuf, sizeof aBuf);
  EXPECT_EQ(std::string(aBuf, n > 0 ? n : 0), "secret answer\n");
}

TEST_F(StdinTest, ReadLineReportsReadErrors) {
  // A write-only descriptor as stdin makes read fail with an error rather than report end of
  // input, so ReadLine must fail instead of returning an empty line.
  int aFD = open("/dev/null", O_WRONLY);
  ASSERT_GE(aFD, 0);
  dup2(aFD, STDIN_FILENO);
  close(aFD);
  EXPECT_FALSE(ReadLine().ok());
}

TEST_F(StdinTest, ReadPasswordFailsWithoutTerminal) {
  // A pipe is not a terminal, so tcgetattr fails before any byte is read.
  feed("password\n");
  EXPECT_FALSE(ReadPassword().ok());
  // Nothing was consumed from the pipe.
  auto aLine = ReadLine();
  ASSERT_TRUE(aLine.ok());
  EXPECT_EQ(*aLine, "password\n");

  // /dev/null is readable but is not a terminal either.
  int aFD = open("/dev/null", O_RDONLY);
  ASSERT_GE(aFD, 0);
  dup2(aFD, STDIN_FILENO);
  close(aFD);
  EXPECT_FALSE(ReadPassword().ok());
}

// A pseudo-terminal whose slave side becomes stdin of a child that calls
// ReadPassword; the parent types on the master side.
class PasswordTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    mMaster = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(mMaster, 0);
    ASSERT_EQ(grantpt(mMaster), 0);
    ASSERT_EQ(unlockpt(mMaster), 0);
    mSlave = open(ptsname(mMaster), O_RDWR | O_NOCTTY);
    ASSERT_GE(mSlave, 0);
    int aResult[2];
    ASSERT_EQ(pipe(aResult), 0);
    mChild = fork();
    ASSERT_GE(mChild, 0);
    if (mChild == 0) {
      // Own process group, so that a stop signal is not discarded; no core files.
      setpgid(0, 0);
      prctl(PR_SET_DUMPABLE, 0);
      close(aResult[0]);
      // Only stdin is replaced; the child reports its outcome through the result pipe, not the
      // terminal.
      dup2(mSlave, STDIN_FILENO);
      auto aPassword = ReadPassword();
      std::string aOut = aPassword.ok() ? "OK:" + *aPassword : "ERR:" + aPassword.error().text();
      (void)!write(aResult[1], aOut.data(), aOut.size());
      // _exit keeps the child from running the exit handlers and destructors it inherited from the
      // test process.
      _exit(0);
    }
    // With the parent's write end closed, childResult sees end of file once the child has written
    // and exited.
    close(aResult[1]);
    mResult = aResult[0];
  }
  void TearDown() override {
    // WNOHANG finds a child that is still running, for example after a failed assertion, and it is
    // then killed and reaped.
    if (mChild > 0 && waitpid(mChild, nullptr, WNOHANG) == 0) {
      kill(mChild, SIGKILL);
      waitpid(mChild, nullptr, 0);
    }
    close(mMaster);
    close(mSlave);
    close(mResult);
  }

  bool echoOn() {
    struct termios aTermios;
    return tcgetattr(mSlave, &aTermios) == 0 && (aTermios.c_lflag & ECHO) != 0;
  }
  // Checks every 10 ms for up to 500 tries, about five seconds, because the child changes the echo
  // flag at a moment the parent cannot observe.
  bool waitForEcho(bool pOn) {
    for (int i = 0; i < 500; i++) {
      if (echoOn() == pOn) return true;
      struct timespec aPause = {0, 10 * 1000 * 1000};
      nanosleep(&aPause, nullptr);
    }
    return false;
  }
  void type(const std::string& p) { ASSERT_EQ(write(mMaster, p.data(), p.size()), (ssize_t)p.size()); }
  // Reads until end of file, which comes only when the child's write end closes, that is when the
  // child exits.
  std::string childResult() {
    std::string aOut;
    char aBuf[256];
    ssize_t n;
    while ((n = read(mResult, aBuf, sizeof aBuf)) > 0) aOut.append(aBuf, n);
    return aOut;
  }
  // What the terminal has shown so far.
  std::string screen() {
    std::string aOut;
    char aBuf[256];
    struct pollfd aPoll = {mMaster, POLLIN, 0};
    // Stops after 100 ms without new output, so the call returns even while the child still holds
    // the terminal open.
    while (poll(&aPoll, 1, 100) > 0 && (aPoll.revents & POLLIN)) {
      ssize_t n = read(mMaster, aBuf, sizeof aBuf);
      if (n <= 0) break;
      aOut.append(aBuf, n);
    }
    return aOut;
  }
  int waitChild(int pOptions = 0) {
    int aStatus = 0;
    // With WUNTRACED this also returns when the child stops, which the stop test relies on.
    EXPECT_EQ(waitpid(mChild, &aStatus, pOptions), mChild);
    return aStatus;
  }

  int mMaster = -1, mSlave = -1, mResult = -1;
  pid_t mChild = -1;
};

TEST_F(PasswordTerminal, ReadsWithoutEchoAndRestores) {
  // Typing before echo is off could show the password, so the test waits for ReadPassword to
  // switch echo off first.
  ASSERT_TRUE(waitForEcho(false));
  type("s3cret pass\n");
  EXPECT_EQ(childResult(), "OK:s3cret pass");
  int aStatus = waitChild();
  EXPECT_TRUE(WIFEXITED(aStatus) && WEXITSTATUS(aStatus) == 0);
  EXPECT_TRUE(echoOn());
  // The master side holds what the terminal echoed, and the password must not appear in it.
  EXPECT_EQ(screen().find("s3cret"), std::string::npos);
}

TEST_F(PasswordTerminal, EndOfInputBeforeLineFeedFails) {
  ASSERT_TRUE(waitForEcho(false));
  // In canonical mode the first Ctrl-D hands over "part" without a line feed; the second, on an
  // empty line, makes read return 0, end of input.
  type("part\x04");
  type("\x04");
  // rfind at position 0 checks that the result starts with "ERR:".
  EXPECT_EQ(childResult().rfind("ERR:", 0), 0u);
  waitChild();
  EXPECT_TRUE(echoOn());
}

TEST_F(PasswordTerminal, ResumesQuietlyAfterStop) {
  // Twice: the handler must be in place again after the first stop.
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(waitForEcho(false));
    // The handler restores echo and then stops the child, so the parent sees echo on while the
    // child is stopped.
    kill(mChild, SIGTSTP);
    int aStatus = waitChild(WUNTRACED);
    ASSERT_TRUE(WIFSTOPPED(aStatus));
    EXPECT_TRUE(echoOn());
    // On resuming, the handler reinstalls itself and switches echo off again, which the next
    // waitForEcho(false) waits for.
    kill(mChild, SIGCONT);
  }
  ASSERT_TRUE(waitForEcho(false));
  type("pw\n");
  EXPECT_EQ(childResult(), "OK:pw");
  waitChild();
  EXPECT_TRUE(echoOn());
}

// The fixture forks one child, so each signal gets its own test.
class PasswordTerminalSignal : public PasswordTerminal, public ::testing::WithParamInterface<int> {};

TEST_P(PasswordTerminalSignal, RestoresEchoAndDiesOfTheSignal) {
  ASSERT_TRUE(waitForEcho(false));
  // The handler must still let the signal kill the child, as its default action would, and leave
  // echo on.
  kill(mChild, GetParam());
  int aStatus = waitChild();
  ASSERT_TRUE(WIFSIGNALED(aStatus));
  EXPECT_EQ(WTERMSIG(aStatus), GetParam());
  EXPECT_TRUE(echoOn());
}

// SIGTSTP is not listed because it stops the child rather than ending it; it has its own test
// above.
INSTANTIATE_TEST_SUITE_P(Signals, PasswordTerminalSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT));

}  // namespace
}  // namespace platform
