// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "devicecheck/devicecheck.h"

namespace devicecheck {
namespace {
namespace legacy {
constexpr const char* sRecord = "DeviceCheck information";

// A hand-written decoder that reads each member in table order and stops at the first failure.
Result<GetDCInfo> DecodeGetDCInfo(const nlohmann::json& pValue) {
  if (auto e = common::ExpectObject(pValue, sRecord)) return e;
  GetDCInfo a;
  using namespace common::member;
  if (auto e = String(pValue, "teamID", a.TeamID, sRecord)) return e;
  if (auto e = String(pValue, "keyID", a.KeyID, sRecord)) return e;
  if (auto e = Int64(pValue, "expiryMonths", a.ExpiryMonths, sRecord)) return e;
  if (auto e = String(pValue, "bitAvailability", a.BitAvailability, sRecord)) return e;
  if (auto e = Bool(pValue, "useDevEndpoint", a.UseDevEndpoint, sRecord)) return e;
  if (auto e = String(pValue, "authorizationError", a.AuthorizationError, sRecord)) return e;
  return a;
}

common::ojson ToJSON(const SetDCInfo& pInfo) {
  // Starting from an empty object means all six keys are always written, including empty ones.
  common::ojson j = common::ojson::object();
  j["TeamID"] = pInfo.TeamID;
  j["KeyID"] = pInfo.KeyID;
  j["PrivateKey"] = pInfo.PrivateKey;
  j["ExpiryMonths"] = pInfo.ExpiryMonths;
  j["BitAvailability"] = pInfo.BitAvailability;
  j["UseDevEndpoint"] = pInfo.UseDevEndpoint;
  return j;
}
}  // namespace legacy

TEST(LegacyRecords, DeviceCheck) {
  // Each comparison runs over the shared samples, so the outputs or error texts must match case by
  // case.
  common::testing::ExpectSameDecoding<GetDCInfo>(legacy::DecodeGetDCInfo, DecodeGetDCInfo);
  common::testing::ExpectSameEncoding<SetDCInfo>(legacy::ToJSON, [](const SetDCInfo& r) { return ToJSON(r); });
}

}  // namespace
}  // namespace devicecheck
