#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/system.h"

extern char** environ;

namespace platform {

namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::string signalText(int pSignal) {
  const char* aName = strsignal(pSignal);
  std::string aText = aName ? aName : "signal " + std::to_string(pSignal);
  if (!aText.empty()) aText[0] = (char)std::tolower((unsigned char)aText[0]);
  return "signal: " + aText;
}

}  // namespace

Result<std::string> RunCapturingOutput(const std::string& pProgram, const std::vector<std::string>& pArgs) {
  int aPipe[2];
  if (pipe2(aPipe, O_CLOEXEC) != 0) return Fail("cannot start " + pProgram + ": " + ErrnoText(errno));

  FileActions aFA;
  // Both ends are close-on-exec; dup2 gives the child a plain descriptor 1.
  int e = posix_spawn_file_actions_addopen(&aFA.actions, 0, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&aFA.actions, aPipe[1], 1);
  if (e == 0) e = posix_spawn_file_actions_addopen(&aFA.actions, 2, "/dev/null", O_WRONLY, 0);
  if (e != 0) {
    close(aPipe[0]);
    close(aPipe[1]);
    return Fail("cannot start " + pProgram + ": " + ErrnoText(e));
  }

  std::vector<std::string> aArgv;
  aArgv.reserve(pArgs.size() + 1);
  aArgv.push_back(pProgram);
  aArgv.insert(aArgv.end(), pArgs.begin(), pArgs.end());
  std::vector<char*> aPtrs;
  for (auto& a : aArgv) aPtrs.push_back(a.data());
  aPtrs.push_back(nullptr);

  pid_t aPid = 0;
  e = posix_spawnp(&aPid, pProgram.c_str(), &aFA.actions, nullptr, aPtrs.data(), environ);
  close(aPipe[1]);
  if (e != 0) {
    close(aPipe[0]);
    return Fail("cannot start " + pProgram + ": " + ErrnoText(e));
  }

  std::string aOut;
  int aReadErrno = 0;
  char aBuf[65536];
  for (;;) {
    ssize_t n = read(aPipe[0], aBuf, sizeof aBuf);
    if (n > 0) {
      aOut.append(aBuf, (size_t)n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) aReadErrno = errno;
    break;
  }
  close(aPipe[0]);

  int aStatus = 0;
  while (waitpid(aPid, &aStatus, 0) < 0) {
    if (errno != EINTR) return Fail("wait for " + pProgram + ": " + ErrnoText(errno));
  }
  if (WIFSIGNALED(aStatus)) return Fail(signalText(WTERMSIG(aStatus)));
  if (WIFEXITED(aStatus) && WEXITSTATUS(aStatus) != 0)
    return Fail("exit status " + std::to_string(WEXITSTATUS(aStatus)));
  if (aReadErrno != 0) return Fail("reading output of " + pProgram + ": " + ErrnoText(aReadErrno));
  return aOut;
}

}  // namespace platform

namespace platform {

Error StartDetached(const std::string& pProgram, const std::vector<std::string>& pArgs) {
  // A short-lived middle child spawns the program and reports the outcome
  // through a pipe; the program is then adopted by init (or a subreaper), so
  // it is never our zombie.
  int aPipe[2];
  if (pipe2(aPipe, O_CLOEXEC) != 0) return Fail("cannot start " + pProgram + ": " + ErrnoText(errno));

  std::vector<std::string> aArgv;
  aArgv.reserve(pArgs.size() + 1);
  aArgv.push_back(pProgram);
  aArgv.insert(aArgv.end(), pArgs.begin(), pArgs.end());
  std::vector<char*> aPtrs;
  for (auto& a : aArgv) aPtrs.push_back(a.data());
  aPtrs.push_back(nullptr);

  FileActions aFA;
  int e = posix_spawn_file_actions_addopen(&aFA.actions, 0, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_addopen(&aFA.actions, 1, "/dev/null", O_WRONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_addopen(&aFA.actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t aAttr;
  if (e == 0) e = posix_spawnattr_init(&aAttr);
  if (e != 0) {
    close(aPipe[0]);
    close(aPipe[1]);
    return Fail("cannot start " + pProgram + ": " + ErrnoText(e));
  }
  short aFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  aFlags |= POSIX_SPAWN_SETSID;  // away from our terminal's signals
#endif
  posix_spawnattr_setflags(&aAttr, aFlags);
  sigset_t aEmpty, aDefault;
  sigemptyset(&aEmpty);
  sigemptyset(&aDefault);
  sigaddset(&aDefault, SIGPIPE);
  sigaddset(&aDefault, SIGINT);
  sigaddset(&aDefault, SIGQUIT);
  posix_spawnattr_setsigmask(&aAttr, &aEmpty);
  posix_spawnattr_setsigdefault(&aAttr, &aDefault);

  pid_t aMiddle = fork();
  if (aMiddle < 0) {
    int aErr = errno;
    posix_spawnattr_destroy(&aAttr);
    close(aPipe[0]);
    close(aPipe[1]);
    return Fail("cannot start " + pProgram + ": " + ErrnoText(aErr));
  }
  if (aMiddle == 0) {
    pid_t aPid = 0;
    int aErr = posix_spawnp(&aPid, aPtrs[0], &aFA.actions, &aAttr, aPtrs.data(), environ);
    ssize_t n;
    do {
      n = write(aPipe[1], &aErr, sizeof aErr);
    } while (n < 0 && errno == EINTR);
    _exit(0);
  }
  posix_spawnattr_destroy(&aAttr);
  close(aPipe[1]);

  int aErr = 0;
  size_t aGot = 0;
  while (aGot < sizeof aErr) {
    ssize_t n = read(aPipe[0], reinterpret_cast<char*>(&aErr) + aGot, sizeof aErr - aGot);
    if (n > 0) {
      aGot += (size_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(aPipe[0]);
  int aStatus = 0;
  while (waitpid(aMiddle, &aStatus, 0) < 0 && errno == EINTR) {
  }
  if (aGot != sizeof aErr) return Fail("cannot start " + pProgram + ": the launcher ended early");
  if (aErr != 0) return Fail("cannot start " + pProgram + ": " + ErrnoText(aErr));
  return {};
}

}  // namespace platform
