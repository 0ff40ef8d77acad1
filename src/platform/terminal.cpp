#include "platform/terminal.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <array>

namespace platform {
namespace {

const std::array<int, 5> sSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// Shared with the signal handler; set before the handlers are installed.
struct termios gSavedTermios;
struct termios gQuietTermios;
struct sigaction gOldActions[sSignals.size()];
bool gInstalled[sSignals.size()];

void onSignal(int pSignal);

void installHandler(size_t pIndex) {
  struct sigaction aAction;
  memset(&aAction, 0, sizeof aAction);
  aAction.sa_handler = onSignal;
  sigemptyset(&aAction.sa_mask);
  sigaction(sSignals[pIndex], &aAction, nullptr);
}

// Only async-signal-safe calls in here.
void onSignal(int pSignal) {
  int aErrno = errno;
  tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
  struct sigaction aDefault;
  memset(&aDefault, 0, sizeof aDefault);
  aDefault.sa_handler = SIG_DFL;
  sigemptyset(&aDefault.sa_mask);
  sigaction(pSignal, &aDefault, nullptr);
  sigset_t aSet;
  sigemptyset(&aSet);
  sigaddset(&aSet, pSignal);
  // Delivered at once with the default action: the process ends, or stops
  // for SIGTSTP.
  raise(pSignal);
  sigprocmask(SIG_UNBLOCK, &aSet, nullptr);
  // Only a stop comes back here: resumed, so hide the typing again.
  for (size_t i = 0; i < sSignals.size(); i++)
    if (sSignals[i] == pSignal) installHandler(i);
  tcsetattr(STDIN_FILENO, TCSANOW, &gQuietTermios);
  errno = aErrno;
}

// Reads one byte, retrying on interruption: 1 read, 0 end of input, -1 error.
int readByte(char* pByte) {
  while (true) {
    ssize_t n = read(STDIN_FILENO, pByte, 1);
    if (n >= 0) return (int)n;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

Result<std::string> ReadPassword() {
  if (tcgetattr(STDIN_FILENO, &gSavedTermios) != 0) return Fail("standard input is not a terminal");
  gQuietTermios = gSavedTermios;
  gQuietTermios.c_lflag &= ~(tcflag_t)ECHO;
  gQuietTermios.c_lflag |= ICANON | ISIG;
  gQuietTermios.c_iflag |= ICRNL;

  for (size_t i = 0; i < sSignals.size(); i++) {
    gInstalled[i] = false;
    if (sigaction(sSignals[i], nullptr, &gOldActions[i]) != 0) continue;
    // A signal the process was told to ignore stays ignored.
    if (gOldActions[i].sa_handler == SIG_IGN) continue;
    installHandler(i);
    gInstalled[i] = true;
  }

  std::string aLine;
  bool aComplete = false;
  int aReadErrno = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &gQuietTermios) != 0) {
    aReadErrno = errno;
  } else {
    char c;
    int n;
    while ((n = readByte(&c)) == 1) {
      if (c == '\n') {
        aComplete = true;
        break;
      }
      aLine += c;
    }
    if (n < 0) aReadErrno = errno;
  }

  tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
  for (size_t i = 0; i < sSignals.size(); i++)
    if (gInstalled[i]) sigaction(sSignals[i], &gOldActions[i], nullptr);

  if (aReadErrno != 0) return Fail(std::string("cannot read password: ") + strerror(aReadErrno));
  if (!aComplete) return Fail("end of input while reading password");
  if (!aLine.empty() && aLine.back() == '\r') aLine.pop_back();
  return aLine;
}

Result<std::string> ReadLine() {
  std::string aLine;
  char c;
  int n;
  while ((n = readByte(&c)) == 1) {
    aLine += c;
    if (c == '\n') break;
  }
  if (n < 0) return Fail(std::string("cannot read standard input: ") + strerror(errno));
  return aLine;
}

}  // namespace platform
