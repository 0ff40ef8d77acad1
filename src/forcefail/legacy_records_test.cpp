// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "forcefail/forcefail.h"

namespace forcefail {
namespace {
namespace legacy {
// Hand-written Device encoder kept as the reference: an object holding only the deviceID member.
common::ojson ToJSON(const Device& pDevice) {
  common::ojson j = common::ojson::object();
  j["deviceID"] = pDevice.DeviceID;
  return j;
}

// Reference AppVersion encoder, writing appPackageName and version.
common::ojson ToJSON(const AppVersion& pAppVersion) {
  common::ojson j = common::ojson::object();
  j["appPackageName"] = pAppVersion.AppPackageName;
  j["version"] = pAppVersion.Version;
  return j;
}
}  // namespace legacy

TEST(LegacyRecords, ForceFail) {
  using common::testing::ExpectSameEncoding;
  // ExpectSameEncoding compares, for Device, what the reference encoder and the table-driven
  // ToJSON produce.
  ExpectSameEncoding<Device>([](const Device& r) { return legacy::ToJSON(r); },
                             [](const Device& r) { return ToJSON(r); });
  // The same comparison for AppVersion.
  ExpectSameEncoding<AppVersion>([](const AppVersion& r) { return legacy::ToJSON(r); },
                                 [](const AppVersion& r) { return ToJSON(r); });
}

}  // namespace
}  // namespace forcefail
