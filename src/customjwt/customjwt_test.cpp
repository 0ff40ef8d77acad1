/*
 * Tests the custom JWT commands against the FakeService fixture. The fixture serves canned replies
 * (mReply, or mReplies keyed by method and path), records requests and bodies, and captures
 * printed output in mOut. The cases cover the three display forms, decode and status errors, the
 * whole record being sent on a change, and the admin check coming before any prompt or request.
 */
#include "customjwt/customjwt.h"

#include <gtest/gtest.h>

#include "common/service_testing.h"
#include "platform/stdin_testing.h"

namespace customjwt {
namespace {

using Service = common::FakeService;

TEST_F(Service, ShowNamesTheSigningKey) {
  mReply = {200, R"({"isEnabled":true,"keySetKID":"k1"})", {}};
  ASSERT_FALSE(ShowCustomJWTConfig(mToken));
  mReply = {200, R"({"isEnabled":true,"keySetKID":""})", {}};
  ASSERT_FALSE(ShowCustomJWTConfig(mToken));
  mReply = {200, R"({"isEnabled":false,"keySetKID":"k1"})", {}};
  ASSERT_FALSE(ShowCustomJWTConfig(mToken));
  EXPECT_EQ(mOut.str(),
            "custom JWT enabled, using keyset KID k1\n"
            "custom JWT enabled, using account secret\n"
            "custom JWT disabled\n");
  // A member of the wrong JSON type fails the decode, and the error names both the record and the
  // member.
  mReply = {200, R"({"isEnabled":"yes"})", {}};
  EXPECT_EQ(ShowCustomJWTConfig(mToken).text(), "custom JWT information: isEnabled: expected a boolean, got a string");
  mReply = {502, "", {}};
  EXPECT_EQ(ShowCustomJWTConfig(mToken).text(), "error: Bad Gateway, while trying to get custom JWT information");
}

TEST_F(Service, WritesTheWholeRecordAndReportsItsFailure) {
  mToken.IsAdmin = true;
  mReplies["GET /customjwt/"] = {200, R"({"isEnabled":true,"keySetKID":""})", {}};
  mReplies["PUT /customjwt/"] = {403, "", {}};
  // Two answers, one for the confirmation prompt of each SetKeySetKID call below.
  platform::testing::StdinFrom aAnswers("YES\nYES\n");
  EXPECT_EQ(SetKeySetKID(mToken, "k<1>").text(), "error: Forbidden, while trying to set custom JWT information");
  EXPECT_EQ(mBodies, std::vector<std::string>{R"({"isEnabled":true,"keySetKID":"k\u003c1\u003e"})"});
  // The prompt is still answered here, because confirmation comes before the encoding fails.
  EXPECT_EQ(SetKeySetKID(mToken, "\xc3").text(), "cannot marshal custom JWT information");
}

TEST_F(Service, ChangesNeedTheAdminRoleBeforeAnything) {
  EXPECT_EQ(SetEnablement(mToken, true).text(), "changing enablement requires an admin role");
  EXPECT_EQ(SetKeySetKID(mToken, "k").text(), "changing keyset KID requires an admin role");
  EXPECT_EQ(mOut.str(), "");
  EXPECT_TRUE(mRequests.empty());
}

}  // namespace
}  // namespace customjwt
