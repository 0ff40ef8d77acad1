#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/system.h"

namespace platform {

namespace {

std::string signalText(int pSignal) {
  const char* aName = strsignal(pSignal);
  std::string aText = aName ? aName : "signal " + std::to_string(pSignal);
  if (!aText.empty()) aText[0] = (char)std::tolower((unsigned char)aText[0]);
  return "signal: " + aText;
}

struct Argv {
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  Argv(const std::string& pProgram, const std::vector<std::string>& pArgs) {
    strings.reserve(pArgs.size() + 1);
    strings.push_back(pProgram);
    strings.insert(strings.end(), pArgs.begin(), pArgs.end());
    for (auto& a : strings) pointers.push_back(a.data());
    pointers.push_back(nullptr);
  }
};

// platform::WriteAll builds an error text, which allocates: this one runs in
// a forked child too, where only async-signal-safe calls may be made.
bool writeAll(int pFd, const void* pData, size_t pSize) {
  const char* p = static_cast<const char*>(pData);
  while (pSize > 0) {
    ssize_t n = write(pFd, p, pSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    pSize -= (size_t)n;
  }
  return true;
}

// In a forked child: standard input from /dev/null, standard output to
// pStdout (or /dev/null when it is -1), standard error to /dev/null, default
// signal handling, then the program. A failed exec sends its errno through
// pReport (close-on-exec, so a successful exec closes it unread) and ends the
// child: the parent learns of it whatever the C library or an emulator does
// with the exit status.
[[noreturn]] void execChild(const Argv& pArgv, int pStdout, int pReport, bool pNewSession) {
  int aErr = 0;
  int aNull = open("/dev/null", O_RDWR);
  if (aNull < 0) aErr = errno;
  if (aErr == 0 && (dup2(aNull, 0) < 0 || dup2(pStdout >= 0 ? pStdout : aNull, 1) < 0 || dup2(aNull, 2) < 0))
    aErr = errno;
  if (aErr == 0) {
    if (aNull > 2) close(aNull);
    if (pNewSession) setsid();  // away from our terminal's signals
    for (int s : {SIGPIPE, SIGINT, SIGQUIT}) signal(s, SIG_DFL);
    sigset_t aEmpty;
    sigemptyset(&aEmpty);
    sigprocmask(SIG_SETMASK, &aEmpty, nullptr);
    execvp(pArgv.pointers[0], pArgv.pointers.data());
    aErr = errno;
  }
  writeAll(pReport, &aErr, sizeof aErr);
  _exit(127);
}

// The errno a child sent before its exec failed, or 0 when the exec
// succeeded (the pipe closed with nothing in it).
int execReport(int pReport) {
  int aErr = 0;
  size_t aGot = 0;
  while (aGot < sizeof aErr) {
    ssize_t n = read(pReport, reinterpret_cast<char*>(&aErr) + aGot, sizeof aErr - aGot);
    if (n > 0) {
      aGot += (size_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return aGot == sizeof aErr ? aErr : 0;
}

void closeBoth(int pFds[2]) {
  close(pFds[0]);
  close(pFds[1]);
}

}  // namespace

Result<std::string> RunCapturingOutput(const std::string& pProgram, const std::vector<std::string>& pArgs) {
  Argv aArgv(pProgram, pArgs);
  int aOutput[2], aReport[2];
  if (pipe2(aOutput, O_CLOEXEC) != 0) return Fail("cannot start " + pProgram + ": " + ErrnoText(errno));
  if (pipe2(aReport, O_CLOEXEC) != 0) {
    int aErr = errno;
    closeBoth(aOutput);
    return Fail("cannot start " + pProgram + ": " + ErrnoText(aErr));
  }

  pid_t aPid = fork();
  if (aPid < 0) {
    int aErr = errno;
    closeBoth(aOutput);
    closeBoth(aReport);
    return Fail("cannot start " + pProgram + ": " + ErrnoText(aErr));
  }
  // Both ends are close-on-exec; dup2 gives the child a plain descriptor 1.
  if (aPid == 0) execChild(aArgv, aOutput[1], aReport[1], false);
  close(aOutput[1]);
  close(aReport[1]);
  int aExecErr = execReport(aReport[0]);
  close(aReport[0]);

  std::string aOut;
  int aReadErrno = 0;
  if (aExecErr == 0) {
    char aBuf[65536];
    for (;;) {
      ssize_t n = read(aOutput[0], aBuf, sizeof aBuf);
      if (n > 0) {
        aOut.append(aBuf, (size_t)n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) aReadErrno = errno;
      break;
    }
  }
  close(aOutput[0]);

  int aStatus = 0;
  while (waitpid(aPid, &aStatus, 0) < 0) {
    if (errno != EINTR) return Fail("wait for " + pProgram + ": " + ErrnoText(errno));
  }
  if (aExecErr != 0) return Fail("cannot start " + pProgram + ": " + ErrnoText(aExecErr));
  if (WIFSIGNALED(aStatus)) return Fail(signalText(WTERMSIG(aStatus)));
  if (WIFEXITED(aStatus) && WEXITSTATUS(aStatus) != 0)
    return Fail("exit status " + std::to_string(WEXITSTATUS(aStatus)));
  if (aReadErrno != 0) return Fail("reading output of " + pProgram + ": " + ErrnoText(aReadErrno));
  return aOut;
}

Error StartDetached(const std::string& pProgram, const std::vector<std::string>& pArgs) {
  // A short-lived middle child forks the program and ends; the program is
  // then adopted by init (or a subreaper), so it is never our zombie. The
  // program's failed exec comes back through the report pipe.
  Argv aArgv(pProgram, pArgs);
  int aReport[2];
  if (pipe2(aReport, O_CLOEXEC) != 0) return Fail("cannot start " + pProgram + ": " + ErrnoText(errno));

  pid_t aMiddle = fork();
  if (aMiddle < 0) {
    int aErr = errno;
    closeBoth(aReport);
    return Fail("cannot start " + pProgram + ": " + ErrnoText(aErr));
  }
  if (aMiddle == 0) {
    close(aReport[0]);
    pid_t aPid = fork();
    if (aPid == 0) execChild(aArgv, -1, aReport[1], true);
    if (aPid < 0) {
      int aErr = errno;
      writeAll(aReport[1], &aErr, sizeof aErr);
    }
    _exit(0);
  }
  close(aReport[1]);
  int aErr = execReport(aReport[0]);
  close(aReport[0]);
  int aStatus = 0;
  while (waitpid(aMiddle, &aStatus, 0) < 0 && errno == EINTR) {
  }
  if (aErr != 0) return Fail("cannot start " + pProgram + ": " + ErrnoText(aErr));
  return {};
}

}  // namespace platform
