// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "customjwt/customjwt.h"

namespace customjwt {
namespace {
namespace legacy {
using common::Fail;
constexpr const char* sRecord = "custom JWT information";

// The hand-written reference decoder checks for an object first, then isEnabled before keySetKID,
// so the first bad member is the one reported.
common::Result<CustomJWTInfo> decodeCustomJWTInfo(const nlohmann::json& pRecord) {
  CustomJWTInfo aInfo;
  if (auto e = common::ExpectObject(pRecord, sRecord)) return e;
  if (auto e = common::member::Bool(pRecord, "isEnabled", aInfo.IsEnabled, sRecord)) return e;
  if (auto e = common::member::String(pRecord, "keySetKID", aInfo.KeySetKID, sRecord)) return e;
  return aInfo;
}

// An ordered JSON object keeps the keys in the order isEnabled, keySetKID, which the table encoder
// must match byte for byte.
common::Result<std::string> encodeCustomJWTInfo(const CustomJWTInfo& pInfo) {
  common::ojson j = common::ojson::object();
  j["isEnabled"] = pInfo.IsEnabled;
  j["keySetKID"] = pInfo.KeySetKID;
  // A key ID that is not UTF-8 would otherwise be sent altered.
  try {
    (void)j.dump();
  } catch (const nlohmann::json::exception&) {
    return Fail("cannot marshal custom JWT information");
  }
  return common::EncodeJSON(j);
}
}  // namespace legacy

// Folds a success and a failure into one string, so two outcomes compare equal only if both
// succeeded with the same body or both failed with the same text.
std::string outcome(const common::Result<std::string>& r) { return r ? *r : "error: " + r.error().text(); }

TEST(LegacyRecords, CustomJWT) {
  common::testing::ExpectSameDecoding<CustomJWTInfo>(legacy::decodeCustomJWTInfo, decodeCustomJWTInfo);
  auto aRecords = common::testing::SampleRecords<CustomJWTInfo>();
  // Adds a record whose key ID cannot be marshalled, so both encoders must fail with the same
  // message.
  aRecords.push_back({true, "\xff"});  // not UTF-8
  for (const auto& r : aRecords) EXPECT_EQ(outcome(encodeCustomJWTInfo(r)), outcome(legacy::encodeCustomJWTInfo(r)));
}

}  // namespace
}  // namespace customjwt
