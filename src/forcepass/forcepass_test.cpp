/*
 * Runs the forcepass commands against common::FakeService, which answers from canned replies,
 * either per request line in mReplies or one reply in mReply. It records each request line,
 * request body and printed line for the checks.
 */
#include "forcepass/forcepass.h"

#include <gtest/gtest.h>

#include "common/service_testing.h"
#include "platform/system.h"

namespace forcepass {
namespace {

using Service = common::FakeService;

const std::string sID = "AAAAAAAAAAAAAAAAAAAAAA==";

// Turns platform::FormatUTCTime text into RFC 3339 by setting the character after the
// ten-character date to 'T' and appending 'Z'.
std::string rfc3339(int64_t pUnix) {
  std::string s = platform::FormatUTCTime(pUnix);
  s[10] = 'T';
  return s + "Z";
}

TEST_F(Service, LatestIsResolvedBeforeTheDeviceIsAdded) {
  const int64_t aNow = platform::NowUnix();
  // The stream holds two devices: another one added 600 s ago and sID added 5 s ago, so "latest"
  // must pick sID.
  mReplies["GET /device-stream/no-clear/"] = {
      200, R"({"deviceStream":[{"deviceID":"old/+AAAAAAAAAAAAAAAAA==","addTime":")" + rfc3339(aNow - 600) +
               R"("},{"deviceID":")" + sID + R"(","addTime":")" + rfc3339(aNow - 5) + R"("}]})",
      {}};
  mReplies["PUT /forcepass/devices/"] = {200, "", {}};
  ASSERT_FALSE(AddDevice(mToken, "latest"));
  EXPECT_EQ(mRequests, (std::vector<std::string>{"GET /device-stream/no-clear/", "PUT /forcepass/devices/"}));
  EXPECT_EQ(mBodies, std::vector<std::string>{R"({"deviceID":")" + sID + R"("})"});
  EXPECT_EQ(mOut.str(), "successfully added the device " + sID + "\n");
  // Removal takes the ID as typed.
  EXPECT_EQ(RemoveDevice(mToken, "latest").text(), "device latest is not a valid device ID");
  // Two requests still means the rejected removal sent nothing.
  EXPECT_EQ(mRequests.size(), 2u);
}

TEST_F(Service, DeviceFailuresNameThisList) {
  mReply = {500, "", {}};
  // The 500 reply makes each call fail, and each error names the list with the matching sDevices
  // phrase.
  EXPECT_EQ(AddDevice(mToken, sID).text(), "error: Internal Server Error, while adding forcepass device");
  EXPECT_EQ(RemoveDevice(mToken, sID).text(), "error: Internal Server Error, while removing a forcepass device");
  EXPECT_EQ(ListDevices(mToken).text(), "error: Internal Server Error, while getting forcepass devices");
  EXPECT_EQ(mRequests.back(), "GET /forcepass/devices/");
}

TEST_F(Service, DevelopmentKey) {
  mReply = {200, R"({"devKey":"k-123"})", {}};
  ASSERT_FALSE(ShowDevKey(mToken));
  mReply = {200, "{}", {}};
  ASSERT_FALSE(ShowDevKey(mToken));
  EXPECT_EQ(mOut.str(), "k-123\nno development key has been set\n");
  // The reply's Message is not carried into the error text.
  mReply = {500, R"({"Message":"not shown"})", {}};
  EXPECT_EQ(ShowDevKey(mToken).text(), "error: Internal Server Error, while getting the development key");
  const size_t aSent = mRequests.size();
  EXPECT_EQ(ChangeDevKey(mToken).text(), "chnaging the development key requires an admin role");
  EXPECT_EQ(mRequests.size(), aSent);
}

}  // namespace
}  // namespace forcepass
