/*
 * Tests the users module in two ways: through its pure helpers (e-mail check, duration parsing,
 * token descriptions), and through a fake service that scripts a reply per request line and
 * records the requests and output. Each token is built by signing a JSON payload, so every test
 * controls exactly which claims the token carries.
 */
#include "users/users.h"

#include <gtest/gtest.h>

#include "common/service_testing.h"
#include "platform/jose.h"
#include "platform/system.h"

namespace users {
namespace {

// Signs pPayload under a fixed HS256 header with key "k". The result is a well-formed token whose
// claims are exactly pPayload.
std::string tokenWith(const std::string& pPayload) {
  return platform::SignHS256(R"({"alg":"HS256","typ":"JWT"})", pPayload, "k");
}

TEST(EmailAddress, WholeTextLowerCaseOnly) {
  for (const char* aGood : {"a@b.co", "first.last+tag@mail-1.example.org", "x_%y@d.abcdefghijklmnopqrstuvwx"})
    EXPECT_TRUE(validEmailAddress(aGood)) << aGood;
  // These are refused: upper case anywhere, surrounding whitespace or a newline, a doubled @, a
  // digit or a single letter in the last label, and a last label of 25 letters. A last label of 24
  // letters passes above.
  for (const char* aBad : {"A@b.co", "a@B.co", "a@b.c", "a@b", "a@b.co\n", " a@b.co", "a@@b.co", "a@b.co1",
                           "a@b.abcdefghijklmnopqrstuvwxy", ""})
    EXPECT_FALSE(validEmailAddress(aBad)) << aBad;
}

TEST(Duration, YearsDaysHoursOnly) {
  struct Case {
    const char* text;
    long long seconds;
  };
  // Units must come as years, days, hours in that order: "1h2d" stops after the hours, and "30m"
  // counts nothing because minutes are not a unit. For "1y2d3h": 365*86400 + 2*86400 + 3*3600 =
  // 31719600.
  const Case aCases[] = {{"1y", 365 * 86400}, {"30d", 30 * 86400},   {"2h", 7200},          {"1y2d3h", 367 * 86400 + 10800},
                         {"30m", 0},          {"1h30m", 3600},       {"1h2d", 3600},        {"x1d", 0},
                         {"", 0},             {"99999999999999999999y1h", 3600}};
  for (const Case& c : aCases) EXPECT_EQ((long long)parseDurationSeconds(c.text), c.seconds) << c.text;
  // Beyond 64-bit seconds the total still counts, so it is never taken for zero.
  EXPECT_GT(parseDurationSeconds("9223372036854775807y"), (__int128)INT64_MAX);
}

TEST(Description, ClaimsAndTheShownTime) {
  setenv("TZ", "UTC", 1);
  const std::string aToken = tokenWith(R"({"rls":"l","eml":"a@b.co","usr":"Ann","exp":2000000000})");
  EXPECT_EQ(*tokenDescription(aToken, 0), "a@b.co, Ann, expires " + platform::FormatLocalTime(2000000000));
  // The session's end is shown when it comes first.
  EXPECT_EQ(*tokenDescription(aToken, 1900000000), "a@b.co, Ann, expires " + platform::FormatLocalTime(1900000000));
  EXPECT_EQ(*tokenDescription(aToken, 2100000000), "a@b.co, Ann, expires " + platform::FormatLocalTime(2000000000));
  // A role of "sm" gives an empty description.
  EXPECT_EQ(*tokenDescription(tokenWith(R"({"rls":"sm"})"), 0), "");
  // Claims of the wrong JSON type still count as present, and show as empty text or as time 0.
  EXPECT_EQ(*tokenDescription(tokenWith(R"({"rls":5,"eml":1,"usr":"u","exp":"x"})"), 0),
            ", u, expires " + platform::FormatLocalTime(0));
  // Claims are required in the order rls, eml, usr, exp: each payload supplies the earlier ones
  // and lacks the next.
  EXPECT_EQ(tokenDescription(tokenWith(R"({"eml":"a"})"), 0).error().text(), "no rls claim");
  EXPECT_EQ(tokenDescription(tokenWith(R"({"rls":""})"), 0).error().text(), "no eml claim");
  EXPECT_EQ(tokenDescription(tokenWith(R"({"rls":"","eml":""})"), 0).error().text(), "no usr claim");
  EXPECT_EQ(tokenDescription(tokenWith(R"({"rls":"","eml":"","usr":""})"), 0).error().text(), "no exp claim");
  EXPECT_FALSE(tokenDescription("abc", 0).ok());
}

class UsersService : public common::FakeService {
 protected:
  void SetUp() override {
    FakeService::SetUp();
    // TZ is fixed after FakeService::SetUp so that printed times come out in UTC, as the expected
    // 1970-01-01 text assumes.
    setenv("TZ", "UTC", 1);
    mToken.IsAdmin = true;
    mReplies["GET /ppat/status/"] = {200, R"({"toolVersion":{"latestVersion":"3.2.0"}})", {}};
  }
};

TEST_F(UsersService, ListReportsRepeatedIDsAndKeepsTheLast) {
  const std::string aToken = tokenWith(R"({"rls":"","eml":"a@b.co","usr":"Ann","exp":0})");
  // Both entries carry the same token and so the same ID. Only the second adds password
  // protection, and the expected line shows that flag, so the later entry is the one listed.
  mReplies["GET /access-tokens/"] = {
      200, R"([{"accessToken":")" + aToken + R"("},{"accessToken":")" + aToken + R"(","isPasswordProtected":true}])",
      {}};
  ASSERT_FALSE(ListManagementTokens(mToken));
  const std::string aID = common::GetManagementTokenID(aToken);
  EXPECT_EQ(mOut.str(), aID + ": multiple tokens with same ID\n1 user role:\n " + aID +
                            " a@b.co, Ann, expires 1970-01-01 00:00:00, password protected\n");
}

TEST_F(UsersService, TokenListMustBeAnArrayOfEntries) {
  mReplies["GET /access-tokens/"] = {200, R"({"accessToken":"x"})", {}};
  EXPECT_FALSE(ListManagementTokens(mToken).text().empty());
  mReplies["GET /access-tokens/"] = {500, R"({"Message":"down"})", {}};
  // Onboarding first fetches the token list. When that fails, the error is returned and the GET
  // stays the last request, so nothing else is sent.
  EXPECT_EQ(SendOnboardingTo(mToken, "a@b.co").text(), "could not get management tokens, error: Internal Server Error");
  EXPECT_EQ(mRequests.back(), "GET /access-tokens/");
}

TEST_F(UsersService, DuplicateIDsRefuseFetchAndRevoke) {
  const std::string aToken = tokenWith(R"({"iss":"tolvane-cli","rls":"","eml":"a","usr":"u","exp":1})");
  mReplies["GET /access-tokens/"] = {
      200, R"([{"accessToken":")" + aToken + R"("},{"accessToken":")" + aToken + R"("}])", {}};
  const std::string aID = common::GetManagementTokenID(aToken);
  EXPECT_EQ(GetManagementToken(mToken, aID, "").text(), "multiple management tokens with the same ID");
  EXPECT_EQ(RevokeToken(mToken, aID).text(), "multiple management tokens with the same ID");
}

TEST_F(UsersService, UndecodableTokenCannotBeRevoked) {
  const std::string aBroken = tokenWith(R"({"iss":"tolvane-cli","rls":""})");
  mReplies["GET /access-tokens/"] = {200, R"([{"accessToken":")" + aBroken + R"("}])", {}};
  // The payload lacks eml, usr and exp, so the token's contents do not decode and revocation stops
  // before any PUT.
  EXPECT_EQ(RevokeToken(mToken, common::GetManagementTokenID(aBroken)).text(),
            "cannot decode management token contents");
  for (const auto& r : mRequests) EXPECT_NE(r, "PUT /access-tokens/");
}

}  // namespace
}  // namespace users
