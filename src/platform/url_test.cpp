/*
 * Checks path segments, the two percent forms and URL parsing against fixed texts. The expected
 * results include libcurl's exact output and the wording of its error messages.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(PathSegment, OrdinaryValuesAsTheyAreTheRestEncodedDotsRefused) {
  // Each pair is the value given and the segment sent. An encoded dot pair has its '%' encoded
  // again, and an embedded NUL byte survives as %00.
  for (const auto& [aValue, aSent] : std::vector<std::pair<std::string, std::string>>{
           {"api.example.com", "api.example.com"},
           {"AB-cd_9~", "AB-cd_9~"},
           {"a/b", "a%2Fb"},
           {"x?y=1", "x%3Fy%3D1"},
           {"a#b", "a%23b"},
           {"%2e%2e", "%252e%252e"},
           {" ", "%20"},
           {"...", "..."},
           {std::string("a\0b", 3), "a%00b"}}) {
    auto aSegment = PathSegment(aValue, "kid option");
    ASSERT_TRUE(aSegment) << aValue;
    EXPECT_EQ(*aSegment, aSent);
  }
  EXPECT_EQ(PathSegment(".", "kid option").error().text(), R"(kid option cannot be ".")");
  EXPECT_EQ(PathSegment("..", "device ID").error().text(), R"(device ID cannot be "..")");
}

TEST(Percent, QueryFormAndStrictDecoding) {
  // Colons are escaped and the blank becomes '+' in form mode.
  EXPECT_EQ(PercentEncode("2024-01-01T00:00:00Z a", true), "2024-01-01T00%3A00%3A00Z+a");
  EXPECT_EQ(PercentDecode("now%2Fd+x", true), "now/d x");
  // Without the flag, a '+' is kept as it is.
  EXPECT_EQ(PercentDecode("a+b"), "a+b");
  EXPECT_EQ(PercentDecode("%zz"), std::nullopt);
  EXPECT_EQ(PercentDecode("ab%4"), std::nullopt);
}

TEST(URL, PartsAsWrittenAndTheTextBeforeTheQuery) {
  // The upper-case scheme, user, port, dot segment and escapes in the path and query exercise
  // lower-casing, dot removal and escapes kept as written.
  auto aURL = URL::Parse("HTTPS://u@G.example:8443/d/../d/%3Ax?a=%3A#f");
  ASSERT_TRUE(aURL) << aURL.error().text();
  EXPECT_EQ(aURL->Scheme(), "https");
  EXPECT_EQ(aURL->Host(), "G.example");
  EXPECT_EQ(URL::Parse("https://[::1]:9/")->HostName(), "::1");
  EXPECT_EQ(aURL->Port(), "8443");
  EXPECT_EQ(aURL->Path(), "/d/%3Ax");
  EXPECT_EQ(aURL->Query(), "a=%3A");
  EXPECT_EQ(aURL->Fragment(), "f");
  // The user part stays in the text before the query.
  EXPECT_EQ(aURL->TextBeforeQuery(), "https://u@G.example:8443/d/%3Ax");
  URLFault aFault = URLFault::None;
  // Text without a scheme, under the default anyScheme, is reported as NoScheme.
  EXPECT_FALSE(URL::Parse("g.example/d/x", {}, &aFault));
  EXPECT_EQ(aFault, URLFault::NoScheme);
  EXPECT_EQ(URL::Parse("https://", {}, &aFault).error().text(), "No host part in the URL");
  EXPECT_EQ(aFault, URLFault::NoHost);
}

}  // namespace
}  // namespace platform
