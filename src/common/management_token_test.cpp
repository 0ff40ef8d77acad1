/*
 * Tests DecodeManagementToken, GetManagementTokenRole and GetManagementTokenID on tokens built
 * here. Each token is a base64url-encoded header and payload with a fixed third segment. The tests
 * check every rejection message in check order, the role letters' flags and names, tolerance of
 * wrong-typed claims, and the format of token IDs.
 */
#include "common/management_token.h"

#include <gtest/gtest.h>

#include "platform/base64.h"

namespace common {
namespace {

// Joins the encoded header and payload with a fixed signature segment, so only the header and
// claims vary between cases.
std::string token(const std::string& pHeader, const std::string& pPayload) {
  return platform::Base64RawURL(pHeader) + "." + platform::Base64RawURL(pPayload) + ".c2ln";
}

const std::string sHS = R"({"alg":"HS256","typ":"JWT"})";
// Gives a payload with every required claim present and valid, with empty role letters. pExtra
// appends further members.
std::string claims(const std::string& pExtra) {
  std::string aBase = R"("iss":"tolvane","exp":1700000000,"cst":"acme","usr":"ann","eml":"ann@acme.example","rls":"","url":"acme.example.com")";
  return "{" + aBase + (pExtra.empty() ? "" : "," + pExtra) + "}";
}

// Each case adds one more required claim than the one before, so the next missing claim's message
// is the one expected. This mirrors the check order in DecodeManagementToken.
TEST(ManagementToken, DecodeErrors) {
  struct Case {
    std::string token;
    std::string error;
  } aCases[] = {
      {"abc", "invalid management token: token contains an invalid number of segments"},
      {token(R"({"typ":"JWT"})", claims("")), "invalid management token: signing method (alg) is unspecified."},
      {token(R"({"alg":"XX1"})", claims("")), "invalid management token: signing method (alg) is unavailable."},
      {token(R"({"alg":"HS512"})", claims("")), "management token signing method incorrect"},
      {token(R"({"alg":"RS256"})", claims("")), "management token signing method incorrect"},
      {token(sHS, R"({"exp":1})"), "management token has no issuer (may be for an earlier Tolvane version)"},
      {token(sHS, R"({"iss":5})"), "management token has not been issued by tolvane"},
      {token(sHS, R"({"iss":"other"})"), "management token has not been issued by tolvane"},
      {token(sHS, R"({"iss":"tolvane-cli"})"), "management token has no exp expiry time"},
      {token(sHS, R"({"iss":"tolvane","exp":1})"), "management token has no cst customer account name"},
      {token(sHS, R"({"iss":"tolvane","exp":1,"cst":"a"})"), "management token has no usr user name"},
      {token(sHS, R"({"iss":"tolvane","exp":1,"cst":"a","usr":"u"})"), "management token has no eml user email"},
      {token(sHS, R"({"iss":"tolvane","exp":1,"cst":"a","usr":"u","eml":"e"})"), "management token has no rls roles"},
      {token(sHS, R"({"iss":"tolvane","exp":1,"cst":"a","usr":"u","eml":"e","rls":""})"),
       "management token has no url"},
  };
  // Every case must fail, and the message must match exactly.
  for (const auto& c : aCases) {
    auto r = DecodeManagementToken(c.token);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

// "sm" gives support and admin flags with the support role name. "la" gives delegate and
// automation flags, since automation is cleared only for admins. "am" gives admin without
// automation.
TEST(ManagementToken, RolesFlagsAndName) {
  struct Case {
    std::string rls, role;
    bool admin, delegate, pentest, automation, support;
  } aCases[] = {
      {"", "dev", false, false, false, false, false},      {"x", "dev", false, false, false, false, false},
      {"sm", "support", true, false, false, false, true},  {"am", "admin", true, false, false, false, false},
      {"la", "delegate", false, true, false, true, false}, {"e", "pentest", false, false, true, false, false},
      {"a", "automation", false, false, false, true, false},
  };
  for (const auto& c : aCases) {
    // Swaps the 8-character "rls":"" in the base claims for the case's letters.
    auto r = DecodeManagementToken(token(sHS, claims("").replace(claims("").find(R"("rls":"")"), 8, "\"rls\":\"" + c.rls + "\"")));
    ASSERT_TRUE(r.ok()) << c.rls << r.error().text();
    EXPECT_EQ(r->Role, c.role);
    EXPECT_EQ(r->IsAdmin, c.admin) << c.rls;
    EXPECT_EQ(r->IsDelegate, c.delegate) << c.rls;
    EXPECT_EQ(r->IsPentest, c.pentest) << c.rls;
    EXPECT_EQ(r->IsAutomation, c.automation) << c.rls;
    EXPECT_EQ(r->IsSupport, c.support) << c.rls;
    // The TokenID is the role name, a dash and four digits, hence the role name's length plus 5.
    EXPECT_EQ(r->TokenID.substr(0, c.role.size() + 1), c.role + "-");
    EXPECT_EQ(r->TokenID.size(), c.role.size() + 5);
  }
}

TEST(ManagementToken, FieldsAndClaimTypes) {
  auto r = DecodeManagementToken(token(sHS, claims("")));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->AccountID, "acme");
  EXPECT_EQ(r->UserName, "ann");
  EXPECT_EQ(r->UserEmail, "ann@acme.example");
  EXPECT_EQ(r->URL, "https://admin-acme.example.com");
  EXPECT_EQ(r->ExpiryTime, 1700000000);

  // Non-string cst, usr, eml and rls decode as empty strings, not errors. An empty rls gives the
  // role "dev", and the fractional exp is truncated.
  std::string p = R"({"iss":"tolvane","exp":1700000000.9,"cst":7,"usr":null,"eml":[],"rls":{},"url":""})";
  r = DecodeManagementToken(token(sHS, p));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ExpiryTime, 1700000000);
  EXPECT_EQ(r->AccountID, "");
  EXPECT_EQ(r->Role, "dev");
  EXPECT_EQ(r->URL, "https://admin-");

  // A string exp is accepted, but ExpiryTime stays 0.
  p = R"({"iss":"tolvane","exp":"soon","cst":"a","usr":"u","eml":"e","rls":"m","url":"x"})";
  r = DecodeManagementToken(token(sHS, p));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ExpiryTime, 0);
}

TEST(ManagementToken, TokenIDs) {
  // "abc" is not a JWT, so there is no role and the ID is just the four digits.
  EXPECT_EQ(GetManagementTokenID("abc"), "6021");
  EXPECT_EQ(GetManagementTokenRole("abc"), "");
  std::string t = token(sHS, R"({"rls":"m"})");
  EXPECT_EQ(GetManagementTokenRole(t), "admin");
  // The same token string gives the same ID on every call.
  EXPECT_EQ(GetManagementTokenID(t), GetManagementTokenID(t));
  // A payload without rls gives no role, even though the token parses.
  EXPECT_EQ(GetManagementTokenRole(token(sHS, R"({"x":1})")), "");
}

}  // namespace
}  // namespace common
