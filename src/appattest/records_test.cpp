#include <gtest/gtest.h>

#include "appattest/appattest.h"
#include "common/reply.h"
#include "common/service_testing.h"

namespace appattest {
namespace {

TEST(AppAttestValues, SetterValues) {
  EXPECT_EQ(*ParseMaxRisk("25"), 25);
  EXPECT_EQ(*ParseMaxRisk("+7"), 7);
  EXPECT_EQ(*ParseAssertionPeriod("always"), 0u);
  EXPECT_EQ(*ParseAssertionPeriod("9223372036854775807"), 9223372036854775807u);
  EXPECT_EQ(*ParseRateLimit("unlimited"), 0u);
  struct Case {
    const char* value;
    const char* maxRisk;
  } aCases[] = {{"0", "max risk must be positive"},
                {"-1", "max risk must be positive"},
                {"x", "unable to parse max risk"},
                {"", "unable to parse max risk"},
                {"1.5", "unable to parse max risk"},
                {" 1", "unable to parse max risk"},
                {"+-1", "unable to parse max risk"},
                {"0x10", "unable to parse max risk"},
                {"9223372036854775808", "unable to parse max risk"}};
  for (const auto& c : aCases) EXPECT_EQ(ParseMaxRisk(c.value).error().text(), c.maxRisk) << c.value;
  EXPECT_EQ(ParseAssertionPeriod("0").error().text(), "assertion period must be positive");
  EXPECT_EQ(ParseAssertionPeriod("unlimited").error().text(), "unable to parse assertion period");
  EXPECT_EQ(ParseRateLimit("-4").error().text(), "rate limit must be positive");
  EXPECT_EQ(ParseRateLimit("always").error().text(), "unable to parse rate limit");
}

TEST(Records, WriteRecordCarriesEveryFieldButTheKey) {
  auto aRead = DecodeGetAAInfo(nlohmann::json::parse(
      R"({"teamID":"T","keyID":"K","fraudLookupEnabled":true,"fraudLookupLimit":-3,"assertionPeriod":18446744073709551615,)"
      R"("rateLimit":4,"allowInvalidCert":true,"authorizationError":"E","extra":1})"));
  ASSERT_TRUE(aRead) << aRead.error().text();
  EXPECT_EQ(aRead->AuthorizationError, "E");
  EXPECT_EQ(common::EncodeJSON(ToJSON(CopyForWrite(*aRead))),
            R"({"TeamID":"T","KeyID":"K","PrivateKey":"","FraudLookupEnabled":true,"FraudLookupLimit":-3,)"
            R"("AssertionPeriod":18446744073709551615,"RateLimit":4,"AllowInvalidCert":true})");
  EXPECT_EQ(common::EncodeJSON(ToJSON(SetAAInfo{})),
            R"({"TeamID":"","KeyID":"","PrivateKey":"","FraudLookupEnabled":false,"FraudLookupLimit":0,)"
            R"("AssertionPeriod":0,"RateLimit":0,"AllowInvalidCert":false})");
}

TEST(Records, WrongShapesAreOneLine) {
  EXPECT_EQ(DecodeGetAAInfo(nlohmann::json::parse(R"({"rateLimit":-1})")).error().text(),
            "AppAttest information: rateLimit: negative number");
  EXPECT_EQ(DecodeGetAAInfo(nlohmann::json::parse(R"({"assertionPeriod":"2"})")).error().text(),
            "AppAttest information: assertionPeriod: expected an integer, got a string");
  EXPECT_EQ(DecodeGetAAInfo(nlohmann::json::parse(R"({"teamID":1})")).error().text(),
            "AppAttest information: teamID: expected a string, got a number");
}

using Service = common::FakeService;

TEST_F(Service, ChangesAreRefusedBeforeAnyRequestWithoutTheRole) {
  EXPECT_EQ(AddTeamID(mToken, "T").text(), "adding requires an admin or delegate role");
  EXPECT_EQ(RemoveAuthKey(mToken).text(), "removing requires an admin or delegate role");
  EXPECT_EQ(SetMaxRisk(mToken, "x").text(), "unable to parse max risk");
  EXPECT_EQ(SetRateLimit(mToken, "3").text(), "update requires an admin or delegate role");
  EXPECT_TRUE(mRequests.empty());
}

TEST_F(Service, ShowReportsTheReadFailure) {
  mReply = {403, "", {}};
  EXPECT_EQ(ShowAppAttest(mToken).text(), "error: Forbidden, while trying to get AppAttest information");
  mReply = {200, "{", {}};
  EXPECT_EQ(ShowAppAttest(mToken).text().rfind("invalid JSON reply: ", 0), 0u);
  mReply = {200, R"({"teamID":"T","keyID":"","assertionPeriod":3,"rateLimit":2})", {}};
  ASSERT_FALSE(ShowAppAttest(mToken));
  EXPECT_EQ(mOut.str().substr(mOut.str().find("TeamID")),
            "TeamID: T\nKeyID: not set\nAssertionPeriod: 3 hours\nRateLimit: 2 per hour\n");
}

}  // namespace
}  // namespace appattest
