// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "appattest/appattest.h"
#include "common/members_testing.h"
#include "common/reply.h"

namespace appattest {
namespace {
namespace legacy {
constexpr const char* sRecord = "AppAttest information";

Result<GetAAInfo> DecodeGetAAInfo(const nlohmann::json& pValue) {
  if (auto e = common::ExpectObject(pValue, sRecord)) return e;
  GetAAInfo a;
  using namespace common::member;
  if (auto e = String(pValue, "teamID", a.TeamID, sRecord)) return e;
  if (auto e = String(pValue, "keyID", a.KeyID, sRecord)) return e;
  if (auto e = Bool(pValue, "fraudLookupEnabled", a.FraudLookupEnabled, sRecord)) return e;
  if (auto e = Int64(pValue, "fraudLookupLimit", a.FraudLookupLimit, sRecord)) return e;
  if (auto e = Uint64(pValue, "assertionPeriod", a.AssertionPeriod, sRecord)) return e;
  if (auto e = Uint64(pValue, "rateLimit", a.RateLimit, sRecord)) return e;
  if (auto e = Bool(pValue, "allowInvalidCert", a.AllowInvalidCert, sRecord)) return e;
  if (auto e = String(pValue, "authorizationError", a.AuthorizationError, sRecord)) return e;
  return a;
}

common::ojson ToJSON(const SetAAInfo& pInfo) {
  common::ojson j = common::ojson::object();
  j["TeamID"] = pInfo.TeamID;
  j["KeyID"] = pInfo.KeyID;
  j["PrivateKey"] = pInfo.PrivateKey;
  j["FraudLookupEnabled"] = pInfo.FraudLookupEnabled;
  j["FraudLookupLimit"] = pInfo.FraudLookupLimit;
  j["AssertionPeriod"] = pInfo.AssertionPeriod;
  j["RateLimit"] = pInfo.RateLimit;
  j["AllowInvalidCert"] = pInfo.AllowInvalidCert;
  return j;
}

SetAAInfo CopyForWrite(const GetAAInfo& pInfo) {
  SetAAInfo a;
  a.TeamID = pInfo.TeamID;
  a.KeyID = pInfo.KeyID;
  a.FraudLookupEnabled = pInfo.FraudLookupEnabled;
  a.FraudLookupLimit = pInfo.FraudLookupLimit;
  a.AssertionPeriod = pInfo.AssertionPeriod;
  a.RateLimit = pInfo.RateLimit;
  a.AllowInvalidCert = pInfo.AllowInvalidCert;
  return a;
}
}  // namespace legacy

TEST(LegacyRecords, AppAttest) {
  common::testing::ExpectSameDecoding<GetAAInfo>(legacy::DecodeGetAAInfo, DecodeGetAAInfo);
  common::testing::ExpectSameEncoding<SetAAInfo>(legacy::ToJSON, [](const SetAAInfo& r) { return ToJSON(r); });
  for (const auto& r : common::testing::SampleRecords<GetAAInfo>())
    EXPECT_EQ(common::EncodeJSON(ToJSON(CopyForWrite(r))), common::EncodeJSON(ToJSON(legacy::CopyForWrite(r))));
}

}  // namespace
}  // namespace appattest
