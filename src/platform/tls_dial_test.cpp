#include "platform/tls_dial.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
  EXPECT_GE(aElapsed, std::chrono::milliseconds(550));
  EXPECT_LT(aElapsed, std::chrono::milliseconds(1500));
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
  EXPECT_NE(c.error().text().find("127.0.0.1:" + std::to_string(aPort) + ": connect: connection refused"),
            std::string::npos)
      << c.error().text();
}

TEST(DialTLS, UnknownNameFailsInTheLookup) {
  auto c = DialTLS("no-such-host.invalid", 443);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text().rfind("dial tcp: lookup no-such-host.invalid: ", 0), 0u) << c.error().text();
}

}  // namespace
}  // namespace platform
