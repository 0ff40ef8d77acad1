// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "playintegrity/playintegrity.h"

namespace playintegrity {
namespace {
namespace legacy {
constexpr const char* sRecord = "Play Integrity information";
constexpr const char* sCredentialsRecord = "credentials file";

common::ojson listJSON(const std::vector<std::string>& pList) {
  if (pList.empty()) return nullptr;
  return common::ojson(pList);
}

Result<GetPIInfo> DecodeGetPIInfo(const nlohmann::json& pValue) {
  if (auto e = common::ExpectObject(pValue, sRecord)) return e;
  GetPIInfo a;
  using namespace common::member;
  if (auto e = String(pValue, "keyID", a.KeyID, sRecord)) return e;
  if (auto e = Uint64(pValue, "cloudProjectNumber", a.CloudProjectNumber, sRecord)) return e;
  if (auto e = Bool(pValue, "checkAppCert", a.CheckAppCert, sRecord)) return e;
  if (auto e = StringList(pValue, "requireVerdictsAppIntegrity", a.RequireVerdictsAppIntegrity, sRecord)) return e;
  if (auto e = StringList(pValue, "requireVerdictsDeviceIntegrity", a.RequireVerdictsDeviceIntegrity, sRecord))
    return e;
  if (auto e = Uint64(pValue, "rateLimit", a.RateLimit, sRecord)) return e;
  if (auto e = Uint64(pValue, "recheckPeriod", a.RecheckPeriod, sRecord)) return e;
  if (auto e = String(pValue, "authorizationError", a.AuthorizationError, sRecord)) return e;
  return a;
}

common::ojson ToJSON(const SetPIInfo& pInfo) {
  common::ojson j = common::ojson::object();
  j["KeyID"] = pInfo.KeyID;
  j["CredentialsB64"] = pInfo.CredentialsB64;
  j["CloudProjectNumber"] = pInfo.CloudProjectNumber;
  j["CheckAppCert"] = pInfo.CheckAppCert;
  j["RequireVerdictsAppIntegrity"] = listJSON(pInfo.RequireVerdictsAppIntegrity);
  j["RequireVerdictsDeviceIntegrity"] = listJSON(pInfo.RequireVerdictsDeviceIntegrity);
  j["RateLimit"] = pInfo.RateLimit;
  j["RecheckPeriod"] = pInfo.RecheckPeriod;
  return j;
}

SetPIInfo CopyForWrite(const GetPIInfo& pInfo) {
  SetPIInfo a;
  a.KeyID = pInfo.KeyID;
  a.CloudProjectNumber = pInfo.CloudProjectNumber;
  a.CheckAppCert = pInfo.CheckAppCert;
  a.RequireVerdictsAppIntegrity = pInfo.RequireVerdictsAppIntegrity;
  a.RequireVerdictsDeviceIntegrity = pInfo.RequireVerdictsDeviceIntegrity;
  a.RateLimit = pInfo.RateLimit;
  a.RecheckPeriod = pInfo.RecheckPeriod;
  return a;
}

// The credentials members as ReadCredentialsFile read them.
Result<GoogleCredentials> DecodeCredentials(const nlohmann::json& aValue) {
  if (auto e = common::ExpectObject(aValue, sCredentialsRecord)) return e;
  CredentialsFile aCredentials;
  if (auto e = common::member::String(aValue, "type", aCredentials.Credentials.Type, sCredentialsRecord)) return e;
  if (auto e =
          common::member::String(aValue, "private_key_id", aCredentials.Credentials.PrivateKeyID, sCredentialsRecord))
    return e;
  return aCredentials.Credentials;
}
}  // namespace legacy

TEST(LegacyRecords, PlayIntegrity) {
  common::testing::ExpectSameDecoding<GetPIInfo>(legacy::DecodeGetPIInfo, DecodeGetPIInfo);
  common::testing::ExpectSameEncoding<SetPIInfo>(legacy::ToJSON, [](const SetPIInfo& r) { return ToJSON(r); });
  for (const auto& r : common::testing::SampleRecords<GetPIInfo>())
    EXPECT_EQ(common::EncodeJSON(ToJSON(CopyForWrite(r))), common::EncodeJSON(ToJSON(legacy::CopyForWrite(r))));
  common::testing::ExpectSameDecoding<GoogleCredentials>(
      legacy::DecodeCredentials, [](const nlohmann::json& v) { return common::DecodeRecord<GoogleCredentials>(v); });
}

}  // namespace
}  // namespace playintegrity
