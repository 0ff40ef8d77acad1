/*
 * Tests the pure helpers (splitting, encoding, display lines) directly. On a FakeService it checks
 * that SetCustomPolicy refuses a bad flag after its GET but before any prompt or write. It also
 * checks that a boolean getter reads an absent key as off and that a failed read reports the
 * status text.
 */
#include "policy/policy.h"

#include <gtest/gtest.h>

#include "common/flags.h"
#include "common/service_testing.h"

namespace policy {
namespace {

// Pins the splitting rules ParsePolicyTriple depends on: spaces are kept, empty items are kept,
// and empty text is one item.
TEST(PolicyTriple, SplitsAtEveryCommaAndKeepsEmptyItems) {
  EXPECT_EQ(common::SplitAtCommas(",,"), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(common::SplitAtCommas(" a , b"), (std::vector<std::string>{" a ", " b"}));
  EXPECT_EQ(common::SplitAtCommas(""), (std::vector<std::string>{""}));
  EXPECT_TRUE(ParsePolicyTriple("a,b,c"));
  // A trailing comma makes a fourth, empty item, so the triple is refused with the full text
  // quoted.
  auto aBad = ParsePolicyTriple("a,b,c,");
  ASSERT_FALSE(aBad);
  EXPECT_EQ(aBad.error().text(), "policy a,b,c, is not three comma separated items");
}

TEST(NewSecurityPolicy, NullForNamedListForCustom) {
  EXPECT_EQ(EncodeNewSecurityPolicy("r", "j", "a", nullptr),
            R"({"securityPolicy":"r","rejectionPolicy":"j","annotationPolicy":"a","customRejectFlags":null})");
  std::vector<std::string> aNone;
  EXPECT_EQ(EncodeNewSecurityPolicy("r", "custom", "a", &aNone),
            R"({"securityPolicy":"r","rejectionPolicy":"custom","annotationPolicy":"a","customRejectFlags":[]})");
}

// "a" is one character against bbb's three, so it is padded by two spaces. The map lists "a"
// before "bbb" although the JSON gives bbb first. Empty descriptions add no parentheses.
TEST(ShowSecurityPolicy, AlignsDescriptionsAfterTheLongestFlag) {
  auto aPolicy = DecodeSecurityPolicy(nlohmann::json::parse(
      R"({"securityPolicy":"r","rejectionPolicy":"j","annotationPolicy":"a","rulesDescription":"rd",
          "publicFlags":{"bbb":{"description":"y","isReject":false},"a":{"description":"x","isReject":true}}})"));
  ASSERT_TRUE(aPolicy);
  EXPECT_EQ(SecurityPolicyLines(*aPolicy),
            (std::vector<std::string>{"security policy is \"r,j,a\" meaning:", "  rules: r (rd)", "  rejection: j",
                                      "  annotation: a", "device property settings:", "  reject a   x",
                                      "         bbb y"}));
}

class PolicyService : public common::FakeService {};

// Only the two GETs are recorded and nothing is printed, because each check fails inside the
// update before confirmation or PUT.
TEST_F(PolicyService, CustomFlagChecksComeBeforeAnyQuestionOrWrite) {
  mToken.IsAdmin = true;
  mReplies["GET /security/"] = {200, R"({"securityPolicy":"r","rejectionPolicy":"j","annotationPolicy":"a",
      "publicFlags":{"f":{"description":"d","isReject":true}}})", {}};
  auto e = SetCustomPolicy(mToken, "f", true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "flag f is already set to specified state");
  e = SetCustomPolicy(mToken, "g", false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "flag g is not known");
  EXPECT_EQ(mRequests, (std::vector<std::string>{"GET /security/", "GET /security/"}));
  EXPECT_EQ(mOut.str(), "");
}

// The Message member of a 500 reply does not appear in the error; only the status text and the
// activity do.
TEST_F(PolicyService, GettersReadAnAbsentKeyAsOffAndIgnoreReplyMessages) {
  mReplies["GET /subject/"] = {200, "{}", {}};
  auto aValue = GetSubjectPolicy(mToken);
  ASSERT_TRUE(aValue);
  EXPECT_EQ(*aValue, "off");
  mReplies["GET /issuer/"] = {500, R"({"Message":"m"})", {}};
  auto aFailed = GetIssuerPolicy(mToken);
  ASSERT_FALSE(aFailed);
  EXPECT_EQ(aFailed.error().text(), "error: Internal Server Error, while getting issuer policy");
}

}  // namespace
}  // namespace policy
