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
