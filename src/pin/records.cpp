#include "pin/records.h"

#include <re2/re2.h>

#include <charconv>

#include "common/http.h"
#include "common/reply.h"
#include "platform/url.h"

namespace pin {
namespace {

// Compiled on first use, not at start-up.
const RE2& reDomainName() {
  static const RE2 sPattern(R"(^[a-zA-Z0-9.\-]{1,128}$)");
  return sPattern;
}

}  // namespace

// The record helpers of this package, on the one reply decoder.
namespace json {

Result<nlohmann::json> ParseObject(std::string_view pText, const std::string& pRecord) {
  return common::DecodeReplyObject(pText, pRecord);
}

Error String(const nlohmann::json& pObject, const char* pKey, std::string& pOut, const std::string& pRecord) {
  return common::member::String(pObject, pKey, pOut, pRecord);
}

Error Bool(const nlohmann::json& pObject, const char* pKey, bool& pOut, const std::string& pRecord) {
  return common::member::Bool(pObject, pKey, pOut, pRecord);
}

Error Int64(const nlohmann::json& pObject, const char* pKey, int64_t& pOut, const std::string& pRecord) {
  return common::member::Int64(pObject, pKey, pOut, pRecord);
}

Error StringList(const nlohmann::json& pObject, const char* pKey, std::vector<std::string>& pOut,
                 const std::string& pRecord) {
  return common::member::StringList(pObject, pKey, pOut, pRecord);
}

}  // namespace json

common::ojson ToJSON(const APIConfiguration& pConfig) {
  common::ojson j = common::ojson::object();
  j["secretType"] = pConfig.SecretType;
  if (pConfig.AllowWeb) j["allowWeb"] = true;
  if (!pConfig.KID.empty()) j["kid"] = pConfig.KID;
  j["algorithm"] = pConfig.Algorithm;
  j["pins"] = pConfig.Pins;
  if (pConfig.MonitorPort != 0) j["monitorPort"] = pConfig.MonitorPort;
  return j;
}

Result<APIConfiguration> DecodeAPIConfiguration(const nlohmann::json& pValue) {
  const std::string aRecord = "API configuration";
  if (auto e = common::ExpectObject(pValue, aRecord)) return e;
  APIConfiguration c;
  if (auto e = json::String(pValue, "secretType", c.SecretType, aRecord)) return e;
  if (auto e = json::Bool(pValue, "allowWeb", c.AllowWeb, aRecord)) return e;
  if (auto e = json::String(pValue, "kid", c.KID, aRecord)) return e;
  if (auto e = json::String(pValue, "algorithm", c.Algorithm, aRecord)) return e;
  if (auto e = json::StringList(pValue, "pins", c.Pins, aRecord)) return e;
  if (auto e = json::Int64(pValue, "monitorPort", c.MonitorPort, aRecord)) return e;
  return c;
}

common::ojson ToJSON(const APIConfigurationMap& pMap) {
  common::ojson j = common::ojson::object();
  for (const auto& [aDomain, aConfig] : pMap) j[aDomain] = aConfig ? ToJSON(*aConfig) : common::ojson(nullptr);
  return j;
}

Result<APIConfigurationMap> DecodeAPIConfigurationMap(std::string_view pText) {
  auto aParsed = json::ParseObject(pText, "API configuration");
  if (!aParsed) return aParsed.error();
  APIConfigurationMap aMap;
  for (const auto& [aDomain, aValue] : aParsed->items()) {
    if (aValue.is_null()) {
      aMap[aDomain] = std::nullopt;
      continue;
    }
    auto aConfig = DecodeAPIConfiguration(aValue);
    if (!aConfig) return aConfig.error();
    aMap[aDomain] = std::move(*aConfig);
  }
  return aMap;
}

std::string EncodeAPIConfigurationMap(const APIConfigurationMap& pMap, int pIndent) {
  return common::EncodeJSON(ToJSON(pMap), pIndent);
}

Result<DomainInfo> DecodeDomainInfo(std::string_view pText) {
  const std::string aRecord = "domain information";
  auto aParsed = json::ParseObject(pText, aRecord);
  if (!aParsed) return aParsed.error();
  DomainInfo d;
  if (auto e = json::String(*aParsed, "type", d.Type, aRecord)) return e;
  if (auto e = json::String(*aParsed, "algorithm", d.Algorithm, aRecord)) return e;
  return d;
}

common::ojson ToJSON(const ManagedTrustRootsPolicy& pPolicy) {
  common::ojson j = common::ojson::object();
  j["useManagedTrustRoots"] = pPolicy.UseManagedTrustRoots;
  return j;
}

Result<ManagedTrustRootsPolicy> DecodeManagedTrustRootsPolicy(std::string_view pText) {
  const std::string aRecord = "managed trust roots policy";
  auto aParsed = json::ParseObject(pText, aRecord);
  if (!aParsed) return aParsed.error();
  ManagedTrustRootsPolicy p;
  if (auto e = json::Bool(*aParsed, "useManagedTrustRoots", p.UseManagedTrustRoots, aRecord)) return e;
  return p;
}

common::ojson ToJSON(const PinTestURLSetting& pSetting) {
  common::ojson j = common::ojson::object();
  j["testURL"] = pSetting.TestURL;
  return j;
}

Result<PinTestURLSetting> DecodePinTestURLSetting(std::string_view pText) {
  const std::string aRecord = "pinning test URL setting";
  auto aParsed = json::ParseObject(pText, aRecord);
  if (!aParsed) return aParsed.error();
  PinTestURLSetting s;
  if (auto e = json::String(*aParsed, "testURL", s.TestURL, aRecord)) return e;
  return s;
}

bool IsValidDomainName(const std::string& pDomain) { return RE2::FullMatch(pDomain, reDomainName()); }

Result<DomainInfo> GetDomainInfo(const common::ManagementToken& pToken, const std::string& pDomain) {
  if (!IsValidDomainName(pDomain)) return common::Fail("domain " + pDomain + " is not valid");
  auto aSegment = platform::PathSegment(pDomain, "domain");
  if (!aSegment) return aSegment.error();
  auto r = common::DoHTTPRequest(pToken, "GET", "/apis/type/" + *aSegment + "/");
  if (auto e = common::CheckStatus(r, "getting domain information")) return e;
  return DecodeDomainInfo(r.body);
}

Result<int> ParsePort(const std::string& pText) {
  std::string_view s = pText;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  long long aPort = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), aPort);
  bool aClean = !s.empty() && ec == std::errc() && p == s.data() + s.size() && !(pText[0] == '+' && s[0] == '-');
  if (!aClean || !(aPort == 443 || (aPort >= 1024 && aPort <= 65535))) return common::Fail("invalid port number");
  return (int)aPort;
}

}  // namespace pin
