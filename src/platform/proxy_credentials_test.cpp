#include "platform/proxy_credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform {
namespace {

TEST(MaskURLCredentials, ThePasswordGoesWhateverTheShape) {
  for (const auto& [aURL, aShown] : std::vector<std::pair<std::string, std::string>>{
           {"http://alice:pw@proxy:3128", "http://alice:*****@proxy:3128"},
           {"http://alice:p%40w@proxy:99999/", "http://alice:*****@proxy:99999/"},
           {"http://alice:p@w@proxy", "http://alice:*****@proxy"},
           {"alice:pw@proxy:3128", "alice:*****@proxy:3128"},
           {"bogus://alice:pw@[::1:80", "bogus://alice:*****@[::1:80"},
           {"http://alice:pw@", "http://alice:*****@"},
           {"http://alice@proxy:3128", "http://alice@proxy:3128"},
           {"http://proxy:3128", "http://proxy:3128"},
           {"", ""}}) {
    EXPECT_EQ(MaskURLCredentials(aURL), aShown) << aURL;
  }
}

TEST(MaskProxyCredentials, EveryVariableAndEveryQuotedForm) {
  for (const char* aName : ProxyVariables()) unsetenv(aName);
  setenv("HTTPS_PROXY", "http://alice:s3cr%40t@proxy:99999", 1);
  setenv("all_proxy", "socks5://bob:hunter2@:1080", 1);
  EXPECT_EQ(MaskProxyCredentials("Unsupported proxy syntax in 'http://alice:s3cr%40t@proxy:99999'"),
            "Unsupported proxy syntax in 'http://alice:*****@proxy:99999'");
  EXPECT_EQ(MaskProxyCredentials("user alice:s3cr@t, bob:hunter2@"), "user alice:*****, bob:*****@");
  EXPECT_EQ(MaskProxyCredentials("Failed to connect to proxy port 99999"), "Failed to connect to proxy port 99999");
  // libcurl's text cut off inside the password, or just after its first byte.
  EXPECT_EQ(MaskProxyCredentials("Unsupported proxy syntax in 'http://alice:s3cr%4"),
            "Unsupported proxy syntax in 'http://alice:*****");
  EXPECT_EQ(MaskProxyCredentials("Unsupported proxy syntax in 'http://alice:s"),
            "Unsupported proxy syntax in 'http://alice:*****");
  EXPECT_EQ(MaskProxyCredentials("Unsupported proxy syntax in 'http://alice:"),
            "Unsupported proxy syntax in 'http://alice:");
  for (const char* aName : ProxyVariables()) unsetenv(aName);
}

}  // namespace
}  // namespace platform
