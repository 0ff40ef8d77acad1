#include <charconv>
#include <optional>

#include "appattest/appattest.h"
#include "common/reply.h"

namespace appattest {
namespace {

constexpr const char* sRecord = "AppAttest information";

// Counts of hours and attestations are unsigned on the service.
Error readUint64(const nlohmann::json& pObject, const char* pKey, uint64_t& pOut) {
  const auto* v = common::member::Find(pObject, pKey);
  if (!v) return {};
  if (v->is_number_unsigned()) {
    pOut = v->get<uint64_t>();
    return {};
  }
  if (v->is_number_integer()) return common::Fail(std::string(sRecord) + ": " + pKey + ": negative number");
  if (v->is_number_float())
    return common::Fail(std::string(sRecord) + ": " + pKey + ": expected an integer, got a fraction");
  return common::Fail(std::string(sRecord) + ": " + pKey + ": expected an integer, got " + common::KindOf(*v));
}

// A whole decimal integer with an optional sign, nothing around it.
std::optional<int64_t> parseInteger(const std::string& pText) {
  const char* aBegin = pText.data();
  const char* aEnd = aBegin + pText.size();
  if (aBegin != aEnd && *aBegin == '+') {
    aBegin++;
    if (aBegin == aEnd || *aBegin < '0' || *aBegin > '9') return std::nullopt;
  }
  int64_t aValue = 0;
  auto [aStop, aErr] = std::from_chars(aBegin, aEnd, aValue);
  if (aErr != std::errc() || aStop != aEnd) return std::nullopt;
  return aValue;
}

// "always" or "unlimited" give 0, anything else must be a positive integer.
Result<uint64_t> parseCount(const std::string& pValue, const char* pZeroWord, const char* pUnparsable,
                            const char* pNotPositive) {
  if (pValue == pZeroWord) return uint64_t{0};
  auto aValue = parseInteger(pValue);
  if (!aValue) return common::Fail(pUnparsable);
  if (*aValue < 1) return common::Fail(pNotPositive);
  return (uint64_t)*aValue;
}

}  // namespace

Result<GetAAInfo> DecodeGetAAInfo(const nlohmann::json& pValue) {
  if (auto e = common::ExpectObject(pValue, sRecord)) return e;
  GetAAInfo a;
  using namespace common::member;
  if (auto e = String(pValue, "teamID", a.TeamID, sRecord)) return e;
  if (auto e = String(pValue, "keyID", a.KeyID, sRecord)) return e;
  if (auto e = Bool(pValue, "fraudLookupEnabled", a.FraudLookupEnabled, sRecord)) return e;
  if (auto e = Int64(pValue, "fraudLookupLimit", a.FraudLookupLimit, sRecord)) return e;
  if (auto e = readUint64(pValue, "assertionPeriod", a.AssertionPeriod)) return e;
  if (auto e = readUint64(pValue, "rateLimit", a.RateLimit)) return e;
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
  auto aValue = parseInteger(pValue);
  if (!aValue) return common::Fail("unable to parse max risk");
  if (*aValue < 1) return common::Fail("max risk must be positive");
  return *aValue;
}

Result<uint64_t> ParseAssertionPeriod(const std::string& pValue) {
  return parseCount(pValue, "always", "unable to parse assertion period", "assertion period must be positive");
}

Result<uint64_t> ParseRateLimit(const std::string& pValue) {
  return parseCount(pValue, "unlimited", "unable to parse rate limit", "rate limit must be positive");
}

}  // namespace appattest
