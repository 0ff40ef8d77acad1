// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "appsigncert/appsigncert.h"
#include "common/members_testing.h"
#include "common/reply.h"

namespace appsigncert {
namespace {
namespace legacy {
// The record name is passed to each member reader so that its errors name this record.
const char* sRecord = "app signing certificate";

// The three readers differ only in the member type; each forwards to the common member reader with
// sRecord.
Error readString(const nlohmann::json& pObject, const char* pKey, std::string& pOut) {
  return common::member::String(pObject, pKey, pOut, sRecord);
}

Error readBool(const nlohmann::json& pObject, const char* pKey, bool& pOut) {
  return common::member::Bool(pObject, pKey, pOut, sRecord);
}

Error readInt64(const nlohmann::json& pObject, const char* pKey, int64_t& pOut) {
  return common::member::Int64(pObject, pKey, pOut, sRecord);
}

common::ojson ToJSON(const AppSignCertWithInfo& pInfo) {
  common::ojson j = common::ojson::object();
  j["certB64"] = pInfo.CertB64;
  j["updateTime"] = pInfo.UpdateTime;
  j["isAutoRegistration"] = pInfo.IsAutoRegistration;
  j["isDevelopment"] = pInfo.IsDevelopment;
  j["spki"] = pInfo.SPKI;
  j["userName"] = pInfo.UserName;
  j["label"] = pInfo.Label;
  return j;
}

// Reads the members in a fixed order and returns at the first missing or mistyped one, so the
// error names that member alone.
Result<AppSignCertWithInfo> DecodeAppSignCertWithInfo(const nlohmann::json& pValue) {
  if (auto e = common::ExpectObject(pValue, sRecord)) return e;
  AppSignCertWithInfo aInfo;
  if (auto e = readString(pValue, "certB64", aInfo.CertB64)) return e;
  if (auto e = readInt64(pValue, "updateTime", aInfo.UpdateTime)) return e;
  if (auto e = readBool(pValue, "isAutoRegistration", aInfo.IsAutoRegistration)) return e;
  if (auto e = readBool(pValue, "isDevelopment", aInfo.IsDevelopment)) return e;
  if (auto e = readString(pValue, "spki", aInfo.SPKI)) return e;
  if (auto e = readString(pValue, "userName", aInfo.UserName)) return e;
  if (auto e = readString(pValue, "label", aInfo.Label)) return e;
  return aInfo;
}

// In this hand-written map decoder, a null reply gives an empty map, any non-object is an error,
// and the first bad entry's error is returned.
Result<std::map<std::string, AppSignCertWithInfo>> DecodeAppSignCertInfoMap(std::string_view pText) {
  auto aParsed = common::DecodeReply(pText);
  if (!aParsed) return aParsed.error();
  std::map<std::string, AppSignCertWithInfo> aMap;
  if (aParsed->is_null()) return aMap;  // an account without any
  if (auto e = common::ExpectObject(*aParsed, "app signing certificates")) return e;
  for (const auto& [aKey, aValue] : aParsed->items()) {
    auto aInfo = DecodeAppSignCertWithInfo(aValue);
    if (!aInfo) return aInfo.error();
    aMap[aKey] = std::move(*aInfo);
  }
  return aMap;
}
}  // namespace legacy

// Turns a result into one string so that errors and maps compare with a single EXPECT_EQ. An error
// becomes "error: " plus its text; a map becomes each key=json; in key order.
std::string mapOutcome(const Result<std::map<std::string, AppSignCertWithInfo>>& pResult) {
  if (!pResult) return "error: " + pResult.error().text();
  std::string aOut;
  for (const auto& [k, v] : *pResult) aOut += k + "=" + common::EncodeJSON(common::testing::Dump(v)) + ";";
  return aOut;
}

TEST(LegacyRecords, AppSignCert) {
  common::testing::ExpectSameDecoding<AppSignCertWithInfo>(legacy::DecodeAppSignCertWithInfo,
                                                           DecodeAppSignCertWithInfo);
  common::testing::ExpectSameEncoding<AppSignCertWithInfo>(legacy::ToJSON,
                                                           [](const AppSignCertWithInfo& r) { return ToJSON(r); });
  // The fixed bodies cover null (an empty map), an array and a string (not objects), an empty
  // object, and a body that does not parse.
  std::vector<std::string> aBodies = {"null", "[]", "{}", "{", "\"x\""};
  // Each sample is paired, under a second key, with another sample object, so each of these bodies
  // holds two entries.
  for (const auto& s : common::testing::Samples<AppSignCertWithInfo>())
    aBodies.push_back(nlohmann::json{{"AB-CD", s}, {"00-11", common::testing::SampleObject<AppSignCertWithInfo>(3)}}.dump());
  for (const auto& b : aBodies)
    EXPECT_EQ(mapOutcome(DecodeAppSignCertInfoMap(b)), mapOutcome(legacy::DecodeAppSignCertInfoMap(b))) << b;
}

}  // namespace
}  // namespace appsigncert
