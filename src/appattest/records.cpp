#include "appattest/appattest.h"
#include "common/numbers.h"
#include "common/reply.h"

namespace appattest {
namespace {
constexpr const char* sRecord = "AppAttest information";
}  // namespace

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

Result<int64_t> ParseMaxRisk(const std::string& pValue) {
  auto aValue = common::ParseInteger(pValue);
  if (!aValue) return common::Fail("unable to parse max risk");
  if (*aValue < 1) return common::Fail("max risk must be positive");
  return *aValue;
}

Result<uint64_t> ParseAssertionPeriod(const std::string& pValue) {
  return common::ParseCount(pValue, "always", "unable to parse assertion period", "assertion period must be positive");
}

Result<uint64_t> ParseRateLimit(const std::string& pValue) {
  return common::ParseCount(pValue, "unlimited", "unable to parse rate limit", "rate limit must be positive");
}

}  // namespace appattest
