/*
 * Encodes and decodes the API configuration map and implements two user-input checks: the domain
 * name rule and the port number. DecodeAPIConfigurationMap turns JSON null members into nullopt
 * and decodes every other member through the APIConfiguration member table. GetDomainInfo
 * validates the domain, escapes it as a path segment, issues the GET and decodes the reply.
 * ParsePort accepts only whole decimal texts.
 */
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
  // The anchors and the FullMatch in IsValidDomainName require the whole string to match. The
  // class has no '_', '*', ':', '/', space or non-ASCII byte, so a scheme, port or path in the
  // input is refused.
  static const RE2 sPattern(R"(^[a-zA-Z0-9.\-]{1,128}$)");
  return sPattern;
}

}  // namespace

common::ojson ToJSON(const APIConfigurationMap& pMap) { return common::EncodeValue(pMap); }

// A domain's null stays a null; a record's errors do not name its domain.
Result<APIConfigurationMap> DecodeAPIConfigurationMap(std::string_view pText) {
  auto aParsed = common::DecodeReplyObject(pText, "API configuration");
  if (!aParsed) return aParsed.error();
  APIConfigurationMap aMap;
  // Members land in a std::map, so the result is ordered by domain name and not by the reply's
  // order.
  for (const auto& [aDomain, aValue] : aParsed->items()) {
    if (aValue.is_null()) {
      aMap[aDomain] = std::nullopt;
      continue;
    }
    auto aConfig = DecodeAPIConfiguration(aValue);
    // The first bad record fails the whole map.
    if (!aConfig) return aConfig.error();
    aMap[aDomain] = std::move(*aConfig);
  }
  return aMap;
}

std::string EncodeAPIConfigurationMap(const APIConfigurationMap& pMap, int pIndent) {
  return common::EncodeJSON(ToJSON(pMap), pIndent);
}

bool IsValidDomainName(const std::string& pDomain) { return RE2::FullMatch(pDomain, reDomainName()); }

Result<DomainInfo> GetDomainInfo(const common::ManagementToken& pToken, const std::string& pDomain) {
  // Checked before any request, so an invalid name never reaches the server; PathSegment then
  // escapes the accepted name for the URL.
  if (!IsValidDomainName(pDomain)) return common::Fail("domain " + pDomain + " is not valid");
  auto aSegment = platform::PathSegment(pDomain, "domain");
  if (!aSegment) return aSegment.error();
  auto r = common::DoHTTPRequest(pToken, "GET", "/apis/type/" + *aSegment + "/");
  if (auto e = common::CheckStatus(r, "getting domain information")) return e;
  return DecodeDomainInfo(r.body);
}

Result<int> ParsePort(const std::string& pText) {
  std::string_view s = pText;
  // A single leading '+' is allowed ("+8443" gives 8443), which from_chars alone would refuse.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  long long aPort = 0;
  // from_chars skips no whitespace and reports out-of-range beyond long long, so " 443" and
  // "99999999999999999999" fail here.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), aPort);
  // The whole text must be consumed. The last term refuses "+-443", which would otherwise parse as
  // -443 once the '+' is gone. pText[0] exists because s is non-empty.
  bool aClean = !s.empty() && ec == std::errc() && p == s.data() + s.size() && !(pText[0] == '+' && s[0] == '-');
  // 443 is the only port below 1024 that is accepted; leading zeros pass, so "08443" gives 8443.
  if (!aClean || !(aPort == 443 || (aPort >= 1024 && aPort <= 65535))) return common::Fail("invalid port number");
  return (int)aPort;
}

}  // namespace pin
