/*
 * Tests the web configuration's JSON round trip, the errors its decoder reports, the option-value
 * parsers, and one setter run against a fake service. The decoding tests feed literal text to
 * DecodeWebConfig and compare what ToJSON then encodes, either as the whole string or as
 * substrings. The service test scripts a single reply and checks the list of requests the setter
 * sent.
 */
#include "web/web.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/service_testing.h"

namespace web {
namespace {

// Every member, in the record's order, with values a careless re-encoding
// would change: null and empty lists, the largest unsigned values.
constexpr const char* sFull =
    R"({"siteKey":"sk","tokenLifetimeSecs":4294967295,"tokenGraceSecs":1,"nonceLifetimeSecs":2,"nonceGraceSecs":3,)"
    R"("refreshTokenLifetimeSecs":4,"refreshTokenGraceSecs":5,)"
    R"("fingerprintjs":{"optional":false,"subscriptions":{"pk":{"apiToken":"s1","region":"EU",)"
    R"("maxElapsedTimeMillis":-1,"maxBotProbability":0.25,"rateLimit":18446744073709551615,"embedResult":true,)"
    R"("overrideURL":"o","resultLifetimeSecs":6,"resultGraceSecs":7}}},)"
    R"("hcaptcha":{"optional":true,"sites":null},)"
    R"("recaptcha":{"optional":true,"sites":{"a":{"secret":"s2","domains":[],"actions":null,"minScore":0.5,)"
    R"("rateLimit":0,"includeIP":true,"embedResult":false,"overrideURL":"","resultLifetimeSecs":0,)"
    R"("resultGraceSecs":8}}}})";

// Byte-for-byte equality means member order, null against empty lists, and values at the unsigned
// limits all survive decoding and re-encoding.
TEST(WebConfig, WrittenBackExactlyAsReceived) {
  auto c = DecodeWebConfig(sFull);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(common::EncodeJSON(ToJSON(*c)), sFull);
}

// Members missing from the input come back with defaults, so the site's domains reappears as null
// and minScore as 0.0, while its actions member is dropped.
TEST(WebConfig, AbsentIntegrationsStayAbsentAndHCaptchaSitesHaveNoActions) {
  auto c = DecodeWebConfig(R"({"siteKey":"k","fingerprintjs":null,)"
                           R"("hcaptcha":{"optional":true,"sites":{"h":{"secret":"x","actions":["a"]}}}})");
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_FALSE(c->FingerprintJS);
  EXPECT_FALSE(c->ReCaptcha);
  std::string aText = common::EncodeJSON(ToJSON(*c));
  EXPECT_EQ(aText.find("fingerprintjs"), std::string::npos);
  EXPECT_EQ(aText.find("actions"), std::string::npos);
  EXPECT_NE(aText.find(R"("h":{"secret":"x","domains":null,"minScore":0.0,)"), std::string::npos) << aText;
}

TEST(WebConfig, MembersOfTheWrongShapeAreErrors) {
  // Each message names the path from the record down through nested members; 4294967296 is one
  // past the largest uint32, and -1 fails because these members read negatives as out of range.
  for (auto [aText, aError] : std::vector<std::pair<const char*, const char*>>{
           {R"({"tokenLifetimeSecs":4294967296})", "web configuration: tokenLifetimeSecs: number out of range"},
           {R"({"refreshTokenGraceSecs":-1})", "web configuration: refreshTokenGraceSecs: number out of range"},
           {R"({"nonceGraceSecs":1.5})", "web configuration: nonceGraceSecs: expected an integer, got a fraction"},
           {R"({"hcaptcha":[]})", "web configuration: hcaptcha: expected an object, got an array"},
           {R"({"recaptcha":{"sites":{"k":{"domains":"d"}}}})",
            "web configuration: recaptcha: sites: 'k': domains: expected a list of strings, got a string"},
           {R"([])", "web configuration: expected an object, got an array"},
       }) {
    auto c = DecodeWebConfig(aText);
    ASSERT_FALSE(c.ok()) << aText;
    EXPECT_EQ(c.error().text(), aError);
  }
}

TEST(OptionValues, WholeDecimalNumbersAndFloats) {
  EXPECT_EQ(ParseUint32("0"), 0u);
  EXPECT_EQ(ParseUint32("4294967295"), 4294967295u);
  // Leading zeros are accepted, but signs, spaces, fractions and hex are not.
  EXPECT_EQ(ParseUint32("007"), 7u);
  for (const char* aBad : {"", "4294967296", "99999999999", "-1", "+1", " 1", "1 ", "1.0", "0x10"})
    EXPECT_FALSE(ParseUint32(aBad)) << aBad;
  EXPECT_EQ(ParseFloat("1.5"), 1.5);
  EXPECT_EQ(ParseFloat("-0.25"), -0.25);
  EXPECT_EQ(ParseFloat("1e-1"), 0.1);
  // 1e400 exceeds the range of a double and is rejected, as are a comma decimal mark and
  // surrounding spaces.
  for (const char* aBad : {"", " 1", "1 ", "1,5", "abc", "1e400"}) EXPECT_FALSE(ParseFloat(aBad)) << aBad;
}

using Service = common::FakeService;

// The reply has no recaptcha member, so the setter fails after the GET and sends no further
// request.
TEST_F(Service, ANotConfiguredIntegrationSendsNothing) {
  mToken.IsAdmin = true;
  mReply = {200, R"({"siteKey":"k"})", {}};
  auto e = SetCaptchaRequired(mToken, Captcha::ReCaptcha, true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "ReCaptcha not configured");
  EXPECT_EQ(mRequests, std::vector<std::string>{"GET /web2/"});
}

}  // namespace
}  // namespace web
