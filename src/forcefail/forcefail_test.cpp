/*
 * Tests the forcefail device and app commands and their helpers with the fake service fixture,
 * which stages replies and records requests, bodies and printed output. ValidateDeviceID wording
 * and the line builders are checked directly; the service tests cover request bodies, failure
 * messages, listing order and the admin refusal for app changes.
 */
#include "forcefail/forcefail.h"

#include <gtest/gtest.h>

#include "common/service_testing.h"
#include "platform/system.h"

namespace forcefail {
namespace {

using Service = common::FakeService;

// An ID that passes ValidateDeviceID, used wherever a request is expected.
const std::string sID = "AAAAAAAAAAAAAAAAAAAAAA==";

TEST(DeviceID, WordedWithAnArticle) {
  EXPECT_FALSE(ValidateDeviceID(sID));
  EXPECT_EQ(ValidateDeviceID("latest").text(), "device latest is not a valid device ID");
  // A too short ID gets the length message, while the same characters without the final "==" get
  // the plain invalid message.
  EXPECT_EQ(ValidateDeviceID("AAAA").text(), "device AAAA is not a valid length for a device ID");
  EXPECT_EQ(ValidateDeviceID("AAAAAAAAAAAAAAAAAAAAAA").text(),
            "device AAAAAAAAAAAAAAAAAAAAAA is not a valid device ID");
}

TEST(Listing, DevicesOldestFirstAndVersionsInByteOrder) {
  EXPECT_EQ(deviceLines({}), std::vector<std::string>{"no devices have been added"});
  // Devices sort by time added, not by ID, so b (100) precedes a (200).
  EXPECT_EQ(deviceLines({{"b", 100}, {"a", 200}}),
            (std::vector<std::string>{"b " + platform::FormatLocalTime(100), "a " + platform::FormatLocalTime(200)}));
  EXPECT_EQ(appLines({}), std::vector<std::string>{"no apps have been added"});
  // Versions compare as bytes, so "1.2" < "10" < "9"; an app without versions still gets a line.
  EXPECT_EQ(appLines({{"com.z", {"9", "10", "1.2"}}, {"com.a", {}}}),
            (std::vector<std::string>{"com.a: ", "com.z: 1.2, 10, 9"}));
}

TEST_F(Service, DeviceChangesSendTheRecord) {
  mReply = {200, "", {}};
  ASSERT_FALSE(AddDevice(mToken, sID));
  ASSERT_FALSE(RemoveDevice(mToken, sID));
  EXPECT_EQ(mRequests, (std::vector<std::string>{"PUT /forcefail/devices/", "DELETE /forcefail/devices/"}));
  // PUT and DELETE carry the same deviceID record.
  EXPECT_EQ(mBodies, std::vector<std::string>(2, R"({"deviceID":")" + sID + R"("})"));
  EXPECT_EQ(mOut.str(), "successfully added the device " + sID + "\nsuccessfully removed the device " + sID + "\n");
  // The invalid ID is refused locally: the request count stays at two.
  EXPECT_EQ(AddDevice(mToken, "latest").text(), "device latest is not a valid device ID");
  EXPECT_EQ(mRequests.size(), 2u);
}

TEST_F(Service, DeviceChangeFailures) {
  mReply = {404, "", {}};
  // A 404 without a message is a not-found only for removal; adding reports it as a status error.
  EXPECT_EQ(RemoveDevice(mToken, sID).text(), "device " + sID + " could not be found");
  EXPECT_EQ(AddDevice(mToken, sID).text(), "error: Not Found, while adding forcefail device");
  mReply = {500, "", {}};
  EXPECT_EQ(RemoveDevice(mToken, sID).text(), "error: Internal Server Error, while removing a forcefail device");
  mReply = {404, R"({"Message":"no such list"})", {}};
  EXPECT_EQ(RemoveDevice(mToken, sID).text(), "error: no such list");
  // Listings report status and activity even when the body carries a message.
  mReply = {500, R"({"Message":"not shown"})", {}};
  EXPECT_EQ(ListDevices(mToken).text(), "error: Internal Server Error, while getting forcefail devices");
  EXPECT_EQ(ListApps(mToken).text(), "error: Internal Server Error, while getting forcefail apps");
  mReply = {200, R"({"x":"yesterday"})", {}};
  EXPECT_EQ(ListDevices(mToken).text(), "device list: x: expected an integer, got a string");
}

TEST_F(Service, ListsFromTheReplies) {
  // Name order and time order disagree here: "new" sorts first by name but is printed after "old".
  mReplies["GET /forcefail/devices/"] = {200, R"({"new":300,"old":100})", {}};
  mReplies["GET /forcefail/apps/"] = {200, R"({"com.b":["9","10"],"com.a":["1"]})", {}};
  ASSERT_FALSE(ListDevices(mToken));
  ASSERT_FALSE(ListApps(mToken));
  EXPECT_EQ(mOut.str(), "old " + platform::FormatLocalTime(100) + "\nnew " + platform::FormatLocalTime(300) +
                            "\ncom.a: 1\ncom.b: 10, 9\n");
}

TEST_F(Service, AppChangesNeedAnAdminRole) {
  // The role check comes first, so a non-admin token causes no request at all.
  EXPECT_EQ(AddApp(mToken, "com.a", "1").text(), "adding a forcefail app requires an admin role");
  EXPECT_EQ(RemoveApp(mToken, "com.a", "1").text(), "removing a forcefail app requires an admin role");
  EXPECT_TRUE(mRequests.empty());
}

}  // namespace
}  // namespace forcefail
