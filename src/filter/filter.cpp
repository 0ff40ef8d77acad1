/*
 * Manages request filters and the sampling threshold through the /filters/ and /sampling/
 * management paths. AddFilter checks the name, any conjunction of existing filters (fetched from
 * the service), the lengths and the regex, and asks for confirmation for ban or reject before it
 * PUTs the attributes. RemoveFilter DELETEs by name, and ListFilters prints one line per filter. A
 * sampling percentage from 0 to 5 is turned into a 32-bit threshold for storage, and back into a
 * percentage for display.
 */
#include "filter/filter.h"

#include <re2/re2.h>

#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/confirm.h"
#include "common/http.h"
#include "common/listing.h"
#include "common/output.h"
#include "common/reply.h"
#include "platform/url.h"

namespace filter {
namespace {

constexpr size_t sMaxNameLength = 20;
constexpr size_t sMaxValueLength = 128;
// The threshold is percentage/100 times this value, so 100% would map to the top of the uint32_t
// range.
constexpr double sThresholdScale = 4294967295.0;  // the largest 32-bit value

const RE2& reFilterName() {
  // Built once on first use. It accepts only lower-case letters, digits and '-', and the anchors
  // require the whole name to match.
  static const RE2 sPattern("^[a-z0-9-]+$");
  return sPattern;
}

Result<std::map<std::string, Attributes>> getFilters(const common::ManagementToken& pToken) {
  auto r = common::DoHTTPRequest(pToken, "GET", "/filters/");
  if (auto e = common::CheckStatus(r, "getting filters")) return e;
  return DecodeFilters(r.body);
}

// Empty parts are kept: "a++b" gives a, "" and b, and "a+" gives a and "". An empty part is later
// reported as an unknown filter.
std::vector<std::string> splitAtPlus(const std::string& pText) {
  std::vector<std::string> aParts;
  size_t aStart = 0;
  for (;;) {
    size_t aPlus = pText.find('+', aStart);
    aParts.push_back(pText.substr(aStart, aPlus == std::string::npos ? std::string::npos : aPlus - aStart));
    if (aPlus == std::string::npos) return aParts;
    aStart = aPlus + 1;
  }
}

}  // namespace

// ---- records

Result<std::map<std::string, Attributes>> DecodeFilters(std::string_view pBody) {
  const std::string aRecord = "filters";
  auto aParsed = common::DecodeReplyObject(pBody, aRecord);
  if (!aParsed) return aParsed.error();
  std::map<std::string, Attributes> aFilters;
  // Not a plain map: a null entry is a filter with no attributes, and names are quoted up to 32 bytes.
  for (const auto& [aName, aValue] : aParsed->items()) {
    Attributes a;
    // A null value keeps the default attributes. Other values are decoded with the name, cut to 32
    // bytes, in the error label.
    if (!aValue.is_null())
      if (auto e = common::DecodeInto(aValue, a, aRecord + ": " + common::Excerpt(aName, 32))) return e;
    aFilters[aName] = std::move(a);
  }
  return aFilters;
}

Result<SamplingThreshold> DecodeSamplingThreshold(std::string_view pBody) {
  const std::string aRecord = "sampling threshold";
  auto aParsed = common::DecodeReplyObject(pBody, aRecord);
  if (!aParsed) return aParsed.error();
  // Read as a signed number and then range checked, so "-0" reads as 0.
  int64_t aValue = 0;
  if (auto e = common::member::Int64(*aParsed, "threshold", aValue, aRecord)) return e;
  // The upper bound is 2^32-1, so the cast below cannot wrap.
  if (aValue < 0 || aValue > 4294967295LL) return common::Fail(aRecord + ": threshold: number out of range");
  return SamplingThreshold{static_cast<uint32_t>(aValue)};
}

// ---- filters

bool isValidFilterName(const std::string& pName) {
  // The length check runs first, so an overlong name never reaches the regex.
  return pName.size() <= sMaxNameLength && RE2::FullMatch(pName, reFilterName());
}

Result<std::vector<std::string>> verifyConjunctionFilters(const common::ManagementToken& pToken,
                                                          const std::string& pConjunction) {
  auto aParts = splitAtPlus(pConjunction);
  // Fewer than two parts is refused before any request is made; for example, "a" gives a single
  // part.
  if (aParts.size() < 2) return common::Fail("minimum of two conjunction filters required");
  auto aFilters = getFilters(pToken);
  if (!aFilters) return aFilters.error();
  for (const auto& aPart : aParts) {
    auto it = aFilters->find(aPart);
    if (it == aFilters->end()) return common::Fail("unknown filter " + aPart);
    // A filter that is itself a conjunction cannot be used as a part of another one.
    if (!it->second.ConjunctionFilters.empty())
      return common::Fail("cannot use " + aPart + " as it is another conjunction filter");
  }
  return aParts;
}

Error AddFilter(const common::ManagementToken& pToken, const std::string& pName, const std::string& pConjunction,
                const std::string& pKey, const std::string& pMatchValue, bool pIsRegex, bool pNewInstallOnly,
                bool pDoBan, bool pDoReject, bool pMarkRisky, bool pCaptureDeviceInfo, bool pExecFilteredSecPolicy) {
  if (!isValidFilterName(pName))
    return common::Fail("filter name is not valid (max 20 characters with 0-9, a-z and - only)");
  Attributes aAttributes;
  if (!pConjunction.empty()) {
    auto aParts = verifyConjunctionFilters(pToken, pConjunction);
    if (!aParts) return aParts.error();
    aAttributes.ConjunctionFilters = std::move(*aParts);
  }
  // The limits count bytes, not characters.
  if (pKey.size() > sMaxValueLength) return common::Fail("filter key is too long");
  if (pMatchValue.size() > sMaxValueLength) return common::Fail("match value is too long");
  if (pIsRegex) {
    RE2::Options aOptions;
    // The pattern is compiled only to check its syntax, with logging off so the failure comes back
    // only as RE2's error text. The value is sent unchanged.
    aOptions.set_log_errors(false);
    RE2 aPattern(pMatchValue, aOptions);
    if (!aPattern.ok()) return common::Fail(aPattern.error());
  }
  // The prompt appears only for ban or reject, and only after every other check has passed.
  if (pDoBan || pDoReject) {
    if (auto e = common::Confirm(
            &pToken, {common::ImpactWarning("using the ban or reject option")},
            "filter addition aborted"))
      return e;
  }
  aAttributes.Key = pKey;
  aAttributes.MatchValue = pMatchValue;
  aAttributes.IsRegex = pIsRegex;
  aAttributes.NewDIDOnly = pNewInstallOnly;
  aAttributes.DoBan = pDoBan;
  aAttributes.DoReject = pDoReject;
  aAttributes.MarkRisky = pMarkRisky;
  aAttributes.CaptureDeviceInfo = pCaptureDeviceInfo;
  aAttributes.ExecFilteredSecPolicy = pExecFilteredSecPolicy;
  // The name is passed through PathSegment before it goes into the request path.
  auto aSegment = platform::PathSegment(pName, "filter name");
  if (!aSegment) return aSegment.error();
  auto r = common::DoHTTPRequest(pToken, "PUT", "/filters/" + *aSegment + "/", common::EncodeJSON(ToJSON(aAttributes)));
  if (auto e = common::CheckReply(r, "setting filter")) return e;
  common::Println("successfully set filter " + pName);
  return {};
}

Error RemoveFilter(const common::ManagementToken& pToken, const std::string& pName) {
  if (!isValidFilterName(pName)) return common::Fail("filter name is not valid");
  auto aSegment = platform::PathSegment(pName, "filter name");
  if (!aSegment) return aSegment.error();
  auto r = common::DoHTTPRequest(pToken, "DELETE", "/filters/" + *aSegment + "/");
  // A 404 with no error message in its body, and no transport error, is reported as a missing
  // filter by name. A 404 that carries a message falls through to CheckReply.
  if (!r.error && r.status == 404 && common::GetResponseErrorMessage(r.body).empty())
    return common::Fail("filter " + pName + " could not be found");
  if (auto e = common::CheckReply(r, "removing a filter")) return e;
  common::Println("successfully removed filter " + pName);
  return {};
}

// Builds the line text. Conjunction names are joined with '+'; otherwise the text is "key: value".
// The flags that are set follow in a fixed order, joined with commas. For example, key ua, value
// x, regex and ban give "  ua: x  regex,ban".
std::string describeFilter(const Attributes& pAttributes) {
  std::string aCriteria;
  if (!pAttributes.ConjunctionFilters.empty()) {
    for (const auto& aName : pAttributes.ConjunctionFilters) {
      if (!aCriteria.empty()) aCriteria += "+";
      aCriteria += aName;
    }
  } else {
    aCriteria = pAttributes.Key + ": " + pAttributes.MatchValue;
  }
  const std::pair<bool, const char*> aProperties[] = {
      {pAttributes.IsRegex, "regex"},
      {pAttributes.NewDIDOnly, "newInstallOnly"},
      {pAttributes.DoBan, "ban"},
      {pAttributes.DoReject, "reject"},
      {pAttributes.MarkRisky, "risky"},
      {pAttributes.CaptureDeviceInfo, "captureDeviceInfo"},
      {pAttributes.ExecFilteredSecPolicy, "execFilteredSecPolicy"},
  };
  std::string aSet;
  for (const auto& [aOn, aWord] : aProperties) {
    if (!aOn) continue;
    if (!aSet.empty()) aSet += ",";
    aSet += aWord;
  }
  return "  " + aCriteria + "  " + aSet;
}

Error ListFilters(const common::ManagementToken& pToken) {
  auto aFilters = getFilters(pToken);
  if (!aFilters) return aFilters.error();
  std::vector<common::ListItem> aItems;
  for (const auto& [aName, aAttributes] : *aFilters) aItems.push_back({aName, describeFilter(aAttributes)});
  common::PrintKeyedList("filters", std::move(aItems));
  return {};
}

// ---- sampling

Result<double> parsePercentage(const std::string& pText) {
  const auto aInvalid = common::Fail("sampling percentage is invalid");
  // strtod would skip leading whitespace, so it is refused here instead.
  if (pText.empty() || std::isspace(static_cast<unsigned char>(pText.front()))) return aInvalid;
  errno = 0;
  char* aEnd = nullptr;
  double aValue = std::strtod(pText.c_str(), &aEnd);
  // The whole text must be consumed, so "1%" is refused.
  if (aEnd != pText.c_str() + pText.size()) return aInvalid;
  // ERANGE with a magnitude above 1 is overflow and is refused. An underflowed tiny value such as
  // "1e-400" passes on to the range check.
  if (errno == ERANGE && std::fabs(aValue) > 1) return aInvalid;
  // NaN is neither below 0 nor above 5, yet no threshold can be made of it.
  if (!(aValue >= 0 && aValue <= 5)) return common::Fail("percentage is out of range");
  return aValue;
}

uint32_t thresholdOf(double pPercentage) {
  // Truncated toward zero. 5% gives 0.05 × 4294967295 = 214748364.75, stored as 214748364, and 1%
  // gives 42949672.
  return static_cast<uint32_t>(std::trunc((pPercentage / 100) * sThresholdScale));
}

std::string describeThreshold(uint32_t pThreshold) {
  if (pThreshold == 0) return "sampling is disabled";
  char aText[32];
  // The reverse of thresholdOf, rounded to two places. 214748364 reads back as about 4.99999998
  // and prints as "5.00".
  std::snprintf(aText, sizeof aText, "%.2f", static_cast<double>(pThreshold) / sThresholdScale * 100);
  return std::string("sampling percentage is ") + aText + "%";
}

Error SetSamplingPercentage(const common::ManagementToken& pToken, const std::string& pText) {
  // The role is checked before the text is parsed.
  if (!pToken.IsAdmin) return common::Fail("setting the sampling percentage requires an admin role");
  auto aPercentage = parsePercentage(pText);
  if (!aPercentage) return aPercentage.error();
  // The confirmation follows parsing, so an invalid percentage fails without a prompt.
  if (auto e = common::Confirm(&pToken,
                               {common::ImpactWarning("using sampling")},
                               "sampling change aborted"))
    return e;
  SamplingThreshold aThreshold{thresholdOf(*aPercentage)};
  auto r = common::DoHTTPRequest(pToken, "PUT", "/sampling/", common::EncodeJSON(ToJSON(aThreshold)));
  if (auto e = common::CheckReply(r, "setting the sampling threshold")) return e;
  common::Println("successfully set sampling percentage");
  return {};
}

Error ShowSamplingPercentage(const common::ManagementToken& pToken) {
  auto r = common::DoHTTPRequest(pToken, "GET", "/sampling/");
  if (auto e = common::CheckReply(r, "getting the sampling threshold")) return e;
  // The decode range-checks the value, so anything out of range is an error rather than a wrapped
  // number.
  auto aThreshold = DecodeSamplingThreshold(r.body);
  if (!aThreshold) return aThreshold.error();
  common::Println(describeThreshold(aThreshold->Threshold));
  return {};
}

}  // namespace filter
