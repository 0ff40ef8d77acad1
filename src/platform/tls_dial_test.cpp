#include "platform/tls_dial.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// A loopback socket that accepts connections (through the backlog) and never
// says a word.
struct SilentListener {
  int fd = -1;
  int port = 0;
  SilentListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 8);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~SilentListener() { close(fd); }
};

int closedPort() {
  SilentListener l;
  return l.port;  // closed again when l goes
}

TEST(DialTLS, OneDeadlineCoversAHandshakeThatNeverComes) {
  SilentListener l;
  TLSDialOptions aOptions;
  aOptions.timeout = std::chrono::milliseconds(600);
  auto aStart = std::chrono::steady_clock::now();
  auto c = DialTLS("127.0.0.1", l.port, aOptions);
  auto aElapsed = std::chrono::steady_clock::now() - aStart;
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "TLS handshake timeout");
  // Not before the deadline, and not stuck past it; the upper bound is a
  // stall guard with room for a loaded or emulated machine, not a speed figure.
  EXPECT_GE(aElapsed, std::chrono::milliseconds(550));
  EXPECT_LT(aElapsed, std::chrono::seconds(20));
}

TEST(DialTLS, RefusedConnectionNamesTheAddress) {
  int aPort = closedPort();
  auto c = DialTLS("127.0.0.1", aPort);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "dial tcp 127.0.0.1:" + std::to_string(aPort) + ": connect: connection refused");
}

TEST(DialTLS, NamesUnderLocalhostAreLoopback) {
  int aPort = closedPort();
  auto c = DialTLS("api1.LOCALHOST", aPort);
  ASSERT_FALSE(c);
  // Which loopback address is named first depends on the libcurl version
  // (8 tries ::1 first); either shows the name was never looked up.
  const std::string aText = c.error().text();
  const std::string aTail = ":" + std::to_string(aPort) + ": connect: connection refused";
  EXPECT_TRUE(aText.find("127.0.0.1" + aTail) != std::string::npos ||
              aText.find("[::1]" + aTail) != std::string::npos)
      << aText;
}

// On a system whose hosts file does not know localhost, its names are still
// loopback: the lookup is run in a private mount namespace with an empty
// hosts file (needs the privilege to make one).
TEST(DialTLS, NamesUnderLocalhostNeedNoResolver) {
  int aPort = closedPort();
  int aPipe[2];
  ASSERT_EQ(pipe(aPipe), 0);
  pid_t p = fork();
  ASSERT_GE(p, 0);
  if (p == 0) {
    close(aPipe[0]);
    char aHosts[] = "/tmp/tolvane-hosts-XXXXXX";
    int aFd = mkstemp(aHosts);
    if (aFd < 0 || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(aHosts, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      unlink(aHosts);
      _exit(3);
    }
    unlink(aHosts);
    auto c = DialTLS("admin-demo.localhost", aPort);
    std::string aText = c ? "connected" : c.error().text();
    if (write(aPipe[1], aText.data(), aText.size()) < 0) _exit(4);
    _exit(0);
  }
  close(aPipe[1]);
  std::string aText;
  char aBuf[256];
  ssize_t n;
  while ((n = read(aPipe[0], aBuf, sizeof aBuf)) > 0) aText.append(aBuf, (size_t)n);
  close(aPipe[0]);
  int aStatus = 0;
  waitpid(p, &aStatus, 0);
  if (WIFEXITED(aStatus) && WEXITSTATUS(aStatus) == 3) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_NE(aText.find("127.0.0.1:" + std::to_string(aPort) + ": connect: connection refused"), std::string::npos)
      << aText;
}

// 127.0.0.1:port never completes a connection (its listener's queue is
// full, so new attempts go unanswered); [::1]:port accepts and stays mute.
struct SilentThenMute {
  int silent = -1, mute = -1, port = 0;
  std::vector<int> fillers;
  bool ok = false;
  SilentThenMute() {
    silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(silent, 0) != 0) return;
    socklen_t n = sizeof a;
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    for (int i = 0; i < 2; i++) {
      int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(f);
    }
    mute = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_addr = in6addr_loopback;
    b.sin6_port = htons(static_cast<uint16_t>(port));
    ok = bind(mute, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0 && listen(mute, 8) == 0;
  }
  ~SilentThenMute() {
    for (int f : fillers) close(f);
    close(silent);
    if (mute >= 0) close(mute);
  }
};

TEST(DialTLS, ASilentAddressLeavesTimeForTheOthers) {
  SilentThenMute s;
  if (!s.ok) GTEST_SKIP() << "no IPv6 loopback here";
  TLSDialOptions aOptions;
  aOptions.timeout = std::chrono::milliseconds(1000);
  auto aAlone = DialTLS("127.0.0.1", s.port, aOptions);
  ASSERT_FALSE(aAlone);
  EXPECT_EQ(aAlone.error().text(), "dial tcp 127.0.0.1:" + std::to_string(s.port) + ": i/o timeout");
  aOptions.timeout = std::chrono::milliseconds(2000);
  auto c = DialTLS("both.localhost", s.port, aOptions);
  ASSERT_FALSE(c);
  // Connected on the other address; only the handshake ran out of time.
  EXPECT_EQ(c.error().text(), "TLS handshake timeout");
}

TEST(DialTLS, UnknownNameFailsInTheLookup) {
  auto c = DialTLS("no-such-host.invalid", 443);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text().rfind("dial tcp: lookup no-such-host.invalid: ", 0), 0u) << c.error().text();
}

}  // namespace
}  // namespace platform
