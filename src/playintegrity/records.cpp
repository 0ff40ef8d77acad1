#include <charconv>
#include <optional>

#include "common/reply.h"
#include "playintegrity/playintegrity.h"

namespace playintegrity {
namespace {

constexpr const char* sRecord = "Play Integrity information";

Error readUint64(const nlohmann::json& pObject, const char* pKey, uint64_t& pOut) {
  const auto* v = common::member::Find(pObject, pKey);
  if (!v) return {};
  if (v->is_number_unsigned()) {
    pOut = v->get<uint64_t>();
    return {};
  }
  std::string aWhat = std::string(sRecord) + ": " + pKey;
  if (v->is_number_integer()) return common::Fail(aWhat + ": negative number");
  if (v->is_number_float()) return common::Fail(aWhat + ": expected an integer, got a fraction");
  return common::Fail(aWhat + ": expected an integer, got " + common::KindOf(*v));
}

common::ojson listJSON(const std::vector<std::string>& pList) {
  if (pList.empty()) return nullptr;
  return common::ojson(pList);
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

// pZeroWord gives 0, anything else must be a positive integer.
Result<uint64_t> parseCount(const std::string& pValue, const char* pZeroWord, const char* pUnparsable,
                            const char* pNotPositive) {
  if (pValue == pZeroWord) return uint64_t{0};
  auto aValue = parseInteger(pValue);
  if (!aValue) return common::Fail(pUnparsable);
  if (*aValue < 1) return common::Fail(pNotPositive);
  return (uint64_t)*aValue;
}

}  // namespace

Result<GetPIInfo> DecodeGetPIInfo(const nlohmann::json& pValue) {
  if (auto e = common::ExpectObject(pValue, sRecord)) return e;
  GetPIInfo a;
  using namespace common::member;
  if (auto e = String(pValue, "keyID", a.KeyID, sRecord)) return e;
  if (auto e = readUint64(pValue, "cloudProjectNumber", a.CloudProjectNumber)) return e;
  if (auto e = Bool(pValue, "checkAppCert", a.CheckAppCert, sRecord)) return e;
  if (auto e = StringList(pValue, "requireVerdictsAppIntegrity", a.RequireVerdictsAppIntegrity, sRecord)) return e;
  if (auto e = StringList(pValue, "requireVerdictsDeviceIntegrity", a.RequireVerdictsDeviceIntegrity, sRecord))
    return e;
  if (auto e = readUint64(pValue, "rateLimit", a.RateLimit)) return e;
  if (auto e = readUint64(pValue, "recheckPeriod", a.RecheckPeriod)) return e;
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

Result<uint64_t> ParseCloudProjectNumber(const std::string& pValue) {
  if (pValue.empty()) return uint64_t{0};
  uint64_t aNumber = 0;
  const char* aEnd = pValue.data() + pValue.size();
  auto [aStop, aErr] = std::from_chars(pValue.data(), aEnd, aNumber);
  if (aErr != std::errc() || aStop != aEnd) return common::Fail("unable to parse cloud project number");
  return aNumber;
}

Result<bool> ParseOnOff(const std::string& pValue) {
  if (pValue == "on") return true;
  if (pValue == "off") return false;
  return common::Fail("invalid state request, should be `on` or `off`");
}

std::vector<std::string> SplitVerdicts(const std::string& pValue) {
  std::vector<std::string> aList;
  if (pValue.empty()) return aList;
  size_t aStart = 0;
  for (;;) {
    size_t aBar = pValue.find('|', aStart);
    aList.push_back(pValue.substr(aStart, aBar == std::string::npos ? std::string::npos : aBar - aStart));
    if (aBar == std::string::npos) return aList;
    aStart = aBar + 1;
  }
}

Result<uint64_t> ParseRateLimit(const std::string& pValue) {
  return parseCount(pValue, "unlimited", "unable to parse rate limit", "rate limit must be positive");
}

Result<uint64_t> ParseRecheckPeriod(const std::string& pValue) {
  return parseCount(pValue, "never", "unable to parse recheck period", "recheck period must be positive");
}

}  // namespace playintegrity
