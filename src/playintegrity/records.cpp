#include <charconv>

#include "common/numbers.h"
#include "common/reply.h"
#include "playintegrity/playintegrity.h"

namespace playintegrity {
namespace {

constexpr const char* sRecord = "Play Integrity information";

common::ojson listJSON(const std::vector<std::string>& pList) {
  if (pList.empty()) return nullptr;
  return common::ojson(pList);
}

}  // namespace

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
  return common::ParseCount(pValue, "unlimited", "unable to parse rate limit", "rate limit must be positive");
}

Result<uint64_t> ParseRecheckPeriod(const std::string& pValue) {
  return common::ParseCount(pValue, "never", "unable to parse recheck period", "recheck period must be positive");
}

}  // namespace playintegrity
