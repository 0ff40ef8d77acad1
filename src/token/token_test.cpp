/*
 * Tests the token helpers directly, and the service commands against the fake service. Table tests
 * cover reinsertQuotes, parseDurationNanos and checkText case by case, each printing its input on
 * failure. TokenService presets an admin token and good replies for the key ID and the token
 * secret, so each long-lived failure case overrides just one reply.
 */
#include "token/token.h"

#include <gtest/gtest.h>

#include "common/service_testing.h"
#include "platform/base64.h"
#include "platform/jose.h"
#include "platform/system.h"

namespace token {
namespace {

using Service = common::FakeService;

TEST(ReinsertQuotes, RestoresTheQuotesOfTypedLoggableTokens) {
  // Each pair maps the typed text to what reinsertQuotes produces, whether or not the result is
  // valid JSON. An unclosed '{did:abc' keeps its missing brace, and checkText later refuses it. In
  // '{a:{b:c}}' the colon after a opens a value quote, because the next character is not '['.
  const std::pair<std::string, std::string> aCases[] = {
      {"'{exp:123,did:abc,arc:[x,y]}'", R"({"exp":123,"did":"abc","arc":["x","y"]})"},
      {"'{did:abc}'", R"({"did":"abc"})"},
      {"'{did:abc'", R"({"did":"abc)"},
      {"'x'", "x"},
      {"'{}'", "{}"},
      {"'{a:[]}'", R"({"a":[]})"},
      // Only the first exp stays a number; a later one is a string.
      {"'{exp:1,b:2,exp:3}'", R"({"exp":1,"b":"2","exp":"3"})"},
      // A list right after exp: its closing bracket is copied, no quote before it.
      {"'{exp:[a],b:c}'", R"({"exp":["a],"b":"c"})"},
      {"'{a:[x],b:[y]}'", R"({"a":["x"],"b":["y"]})"},
      {"'{a:{b:c}}'", R"({"a":"{"b":"c"}})"},
  };
  for (const auto& [aIn, aOut] : aCases) EXPECT_EQ(reinsertQuotes(aIn), aOut) << aIn;
}

TEST(ParseDurationNanos, YearsAndDaysAtTheStartOnly) {
  const int64_t aDay = 86400LL * 1000000000LL;
  // Only leading years and then days count. "30d12h" stops at h and gives 30 days. "1d2y" stops at
  // y and gives one day. For "300y", 300 × 365 × 86400 × 10^9 ≈ 9.46e18 is over INT64_MAX (≈
  // 9.22e18), so the result is 0.
  const std::pair<std::string, int64_t> aCases[] = {
      {"1y30d", 395 * aDay}, {"30d", 30 * aDay}, {"1y", 365 * aDay},
      {"30d12h", 30 * aDay}, {"2h", 0},          {"", 0},
      {"x30d", 0},           {"1d2y", aDay},     {"99999999999999999999d", 0},  // does not convert
      {"300y", 0},                                                              // beyond 64-bit nanoseconds
  };
  for (const auto& [aIn, aOut] : aCases) EXPECT_EQ(parseDurationNanos(aIn), aOut) << aIn;
}

TEST(CheckText, ClassifiesByTheFirstCharacter) {
  struct Case {
    std::string in, sent, error;
  };
  // "{did:abc}" starts with '{' but is not JSON, so it gets the hint about single quotes. "[1]" is
  // neither '{' nor a quote, so it fails the character check. "'x'" loses its quotes and becomes
  // x, which is not an object.
  const Case aCases[] = {
      {"abc.DEF-_.09", "abc.DEF-_.09", ""},
      {"abc+def", "", "badly formatted token parameter (loggable tokens should be in single quotes)"},
      {"abc=", "", "badly formatted token parameter (loggable tokens should be in single quotes)"},
      {R"({"did":"abc"})", R"({"did":"abc"})", ""},
      {"{did:abc}", "", "badly formatted loggable token, should be enclosed in single quotes: {did:abc}"},
      {"[1]", "", "badly formatted token parameter (loggable tokens should be in single quotes)"},
      {"'{did:abc}'", R"({"did":"abc"})", ""},
      {"'{did:abc'", "", R"(badly formatted loggable token: {"did":"abc)"},
      {"'x'", "", "badly formatted loggable token: x"},
      {"'", "", "loggable token is not enclosed in single quotes: '"},
      {"'{did:abc}", "", "loggable token is not enclosed in single quotes: '{did:abc}"},
      {"{\"a\":1,\n\"b\":2}", "", "loggable token must be on a single line"},
  };
  for (const auto& c : aCases) {
    auto r = checkText(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().text();
      EXPECT_EQ(*r, c.sent);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

// The first two segments are compared with the base64url of the exact JSON text, which pins the
// member order. The full token is compared with a fresh SignHS256 over the same texts and key. The
// bare call shows empty kid and iss left out.
TEST(SignLongLived, HeaderAndClaimsInTheirOrderAndLeftOutWhenEmpty) {
  auto aToken = signLongLived("key", "kid-1", "acme", 1700000000);
  ASSERT_TRUE(aToken);
  EXPECT_EQ(aToken->substr(0, aToken->rfind('.')),
            platform::Base64RawURL(R"({"alg":"HS256","kid":"kid-1","typ":"JWT"})") + "." +
                platform::Base64RawURL(R"({"exp":1700000000,"iss":"acme"})"));
  EXPECT_EQ(*aToken, platform::SignHS256(R"({"alg":"HS256","kid":"kid-1","typ":"JWT"})",
                                         R"({"exp":1700000000,"iss":"acme"})", "key"));
  auto aBare = signLongLived("key", "", "", 5);
  ASSERT_TRUE(aBare);
  auto aParsed = platform::ParseJWTUnverified(*aBare);
  ASSERT_TRUE(aParsed);
  EXPECT_EQ(aParsed->header.dump(), R"({"alg":"HS256","typ":"JWT"})");
  EXPECT_EQ(aParsed->payload.dump(), R"({"exp":5})");
}

// Both replies are set for the success path, and each failure case replaces one of them.
class TokenService : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    mToken.IsAdmin = true;
    mReplies["GET /keyid/"] = {200, R"({"keyID":"k1"})", {}};
    mReplies["GET /server-secrets/token-secret/"] = {200, R"({"tokenSecret":"c2VjcmV0"})", {}};
  }
};

TEST_F(TokenService, LongLivedTokenIsSignedWithTheDecodedSecret) {
  const int64_t aBefore = platform::NowUnix();
  auto aToken = GenLongLived(mToken, "acme", "1d");
  ASSERT_TRUE(aToken) << aToken.error().text();
  auto aParsed = platform::ParseJWTUnverified(*aToken);
  ASSERT_TRUE(aParsed);
  const int64_t aExp = aParsed->payload["exp"].get<int64_t>();
  // exp is bounded by the clock before and after the call, because a second may pass during it.
  EXPECT_GE(aExp, aBefore + 86400);
  EXPECT_LE(aExp, platform::NowUnix() + 86400);
  EXPECT_EQ(*aToken, *signLongLived("secret", "k1", "acme", aExp));
  EXPECT_EQ(mOut.str(), "token will expire at " + platform::FormatLocalTime(aExp) + "\n");
  // The key ID is fetched before the secret, and nothing else is requested.
  EXPECT_EQ(mRequests, (std::vector<std::string>{"GET /keyid/", "GET /server-secrets/token-secret/"}));
}

TEST_F(TokenService, LongLivedRefusalsAndReadFailures) {
  struct Case {
    std::string key, body;
    long status;
    std::string duration, error;
  };
  // A 200 with an empty body gives the reason "OK". A 404 with a "Message" body still gives only
  // the reason phrase, because this path does not read the message.
  const Case aCases[] = {
      {"", "", 0, "2h", "invalid duration"},
      {"GET /keyid/", "", 500, "1d", "error: Internal Server Error, while getting key ID"},
      {"GET /server-secrets/token-secret/", "", 200, "1d", "could not get Tolvane token secret, error: OK"},
      {"GET /server-secrets/token-secret/", R"({"Message":"m"})", 404, "1d",
       "could not get Tolvane token secret, error: Not Found"},
      {"GET /server-secrets/token-secret/", R"({"tokenSecret":"c2V*"})", 200, "1d",
       "illegal base64 data at input byte 3"},
  };
  for (const auto& c : aCases) {
    // SetUp runs again for each case so that the previous case's override does not carry over.
    SetUp();
    if (!c.key.empty()) mReplies[c.key] = {c.status, c.body, {}};
    auto r = GenLongLived(mToken, "acme", c.duration);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(mOut.str(), "");
  }
  mToken.IsAdmin = false;
  mRequests.clear();
  auto r = GenLongLived(mToken, "acme", "1d");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "generating a long lived Tolvane token requires an admin role");
  // A non-admin call is refused before any request goes out.
  EXPECT_TRUE(mRequests.empty());
}

TEST_F(Service, CheckSendsTheTextInCanonicalHeadersAndPrintsTheVerdict) {
  std::vector<common::WireRequest> aSeen;
  long aStatus = 200;
  std::string aBody = "{\n  \"exp\": 1\n}";
  // Replacing the transport captures the request as sent, with its header names in canonical form.
  common::SetTransportForTest([&](const common::WireRequest& r) {
    aSeen.push_back(r);
    return common::HTTPResponse{aStatus, aBody, {}};
  });
  ASSERT_FALSE(Check(mToken, "'{did:abc}'"));
  ASSERT_EQ(aSeen.size(), 1u);
  EXPECT_EQ(aSeen[0].verb, "GET");
  EXPECT_FALSE(aSeen[0].body);
  auto aHeaders = aSeen[0].headers;
  EXPECT_NE(std::find(aHeaders.begin(), aHeaders.end(),
                      std::pair<std::string, std::string>("Tolvane-Token", R"({"did":"abc"})")),
            aHeaders.end());
  EXPECT_NE(std::find(aHeaders.begin(), aHeaders.end(), std::pair<std::string, std::string>("Pretty-Print", "yes")),
            aHeaders.end());
  aStatus = 409;
  aBody = "";
  // A 409 with an empty body prints just "failed". The 500 that follows keeps its "Message" out of
  // the error text.
  ASSERT_FALSE(Check(mToken, "a.b.c"));
  EXPECT_EQ(mOut.str(), "passed: {\n  \"exp\": 1\n}\nfailed\n");
  aStatus = 500;
  aBody = R"({"Message":"not shown"})";
  auto e = Check(mToken, "a.b.c");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "error: Internal Server Error, while checking Tolvane token");
  aSeen.clear();
  // "a+b" fails checkText, so no request is sent.
  EXPECT_TRUE(Check(mToken, "a+b"));
  EXPECT_TRUE(aSeen.empty());
}

TEST_F(Service, ExampleTokenStatuses) {
  mReplies["GET /token-example/"] = {200, "eyJ.x.y", {}};
  auto r = GenExample(mToken, "api.example.com", "invalid", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "eyJ.x.y");
  // The body keeps the member order type, api, payData, even though the call is a GET.
  EXPECT_EQ(mBodies, std::vector<std::string>{R"({"type":"invalid","api":"api.example.com","payData":""})"});
  mReplies["GET /token-example/"] = {400, R"({"Message":"m"})", {}};
  // Any 400 gives the domain message, whatever the body holds.
  EXPECT_EQ(GenExample(mToken, "x", "valid", "").error().text(), "API domain x is not valid");
  mReplies["GET /token-example/"] = {404, "", {}};
  EXPECT_EQ(GenExample(mToken, "x", "valid", "").error().text(),
            "error: Not Found, while creating an example Tolvane token");
}

TEST_F(Service, CurlLinesCarryTheAPIKeyAndTheTokensOwnService) {
  mReplies["GET /server-secrets/api-key/"] = {200, R"({"apiKey":"KEY1"})", {}};
  ASSERT_FALSE(ShowTokenInfoCurl(mToken));
  ASSERT_FALSE(ShowArcInfoCurl(mToken));
  // The address in each line comes from the management token's URL.
  EXPECT_EQ(
      mOut.str(),
      "curl -X PUT -H \"Authorization: KEY1\" -H \"Tolvane-Token: <token>\" https://admin-acme.localhost/token-info/\n"
      "  add `-H \"Report-Message: <message>\"` to report a particular token\n"
      "curl -H \"Authorization: KEY1\" -H \"Arc: <arc>\" https://admin-acme.localhost/arc-info/\n");
  mReplies["GET /server-secrets/api-key/"] = {200, "", {}};
  EXPECT_EQ(ShowArcInfoCurl(mToken).text(), "error: OK, while getting API key");
}

}  // namespace
}  // namespace token
