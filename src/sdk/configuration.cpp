/*
 * Implements the sdk command's reads and writes of account configuration over the management API,
 * each function making its own requests with the caller's token and printing what it gets. Library
 * listings come from GetLibraryList and are ordered by SortLibraries; the bitcode listing narrows
 * that list to the IDs a second request names. AccessedURLs combines two requests: URLs taken from
 * the configuration JWT's network rules, plus two fixed endpoints when the basic configuration
 * string is complete. Each function returns at the first failing step, and none prints before all
 * of its requests have succeeded.
 */
#include "sdk/configuration.h"

#include <algorithm>

#include "common/http.h"
#include "common/json.h"
#include "common/output.h"
#include "common/reply.h"
#include "platform/jose.h"
#include "platform/replace_file.h"
#include "sdk/libraries.h"

namespace sdk {
namespace {

using common::Fail;

void printLibraries(const std::vector<LibraryOverview>& pLibraries) {
  for (const auto& l : pLibraries)
    common::Println(l.LibraryID + ": " + l.LibraryVersion + ", " + l.CompatibilityPlatform);
}

// The size check keeps the compare offset from underflowing when pText is shorter than pEnd.
bool endsWith(const std::string& pText, std::string_view pEnd) {
  return pText.size() >= pEnd.size() && pText.compare(pText.size() - pEnd.size(), pEnd.size(), pEnd) == 0;
}

// Each search resumes just past the inserted text, so a pTo containing pFrom is not rescanned;
// "a/attest/attest" with "/attest" to "/nonce" becomes "a/nonce/nonce".
std::string replaceAll(std::string pText, std::string_view pFrom, std::string_view pTo) {
  for (size_t i = pText.find(pFrom); i != std::string::npos; i = pText.find(pFrom, i + pTo.size()))
    pText.replace(i, pFrom.size(), pTo);
  return pText;
}

}  // namespace

common::Error GetConfigurationJWT(const common::ManagementToken& pToken, const std::string& pPath) {
  // The reply body is the JWT itself and is written byte for byte, trailing newline included.
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/configuration/");
  // Any status but 200 fails with the reason phrase and this context, e.g. "error: Forbidden,
  // while getting SDK configuration JWT"; a Message in the body is not used.
  if (auto e = common::CheckStatus(aResponse, "getting SDK configuration JWT")) return e;
  if (auto e = platform::WriteFileAtomic(pPath, aResponse.body, 0644)) return e;
  common::Println("initial SDK configuration written to " + pPath);
  return {};
}

common::Error GetConfigurationString(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/configuration-basic/");
  if (auto e = common::CheckStatus(aResponse, "getting SDK configuration string")) return e;
  common::Println(aResponse.body);
  return {};
}

common::Error ShowLibraries(const common::ManagementToken& pToken) {
  auto aList = GetLibraryList(pToken);
  if (!aList) return aList.error();
  SortLibraries(*aList);
  printLibraries(*aList);
  return {};
}

common::Error ShowBitcodeLibraries(const common::ManagementToken& pToken) {
  auto aList = GetLibraryList(pToken);
  if (!aList) return aList.error();
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/libraries-bitcode/");
  if (auto e = common::CheckStatus(aResponse, "getting bitcode libraries")) return e;
  auto aBitcode = common::DecodeRecordReply<BitcodeLibraries>(aResponse.body);
  if (!aBitcode) return aBitcode.error();
  const auto& aIDs = aBitcode->LibraryIDs;
  std::vector<LibraryOverview> aKept;
  // Keeps list order. IDs named only by the bitcode reply, such as "99" in the tests, match
  // nothing and are dropped.
  for (auto& l : *aList)
    if (std::find(aIDs.begin(), aIDs.end(), l.LibraryID) != aIDs.end()) aKept.push_back(l);
  // Also reached when the bitcode reply names only IDs that the list lacks.
  if (aKept.empty()) {
    common::Println("there are no bitcode enabled SDKs");
    return {};
  }
  SortLibraries(aKept);
  printLibraries(aKept);
  return {};
}

common::Error ShowConfigOptions(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/config-options/");
  if (auto e = common::CheckStatus(aResponse, "getting config options")) return e;
  auto aReply = common::DecodeRecordReply<ConfigOptions>(aResponse.body);
  if (!aReply) return aReply.error();
  const auto& aOptions = aReply->Options;
  if (aOptions.empty()) {
    common::Println("no config options have been set");
    return {};
  }
  std::string aLine;
  // An empty option still takes a place, so ["a","","b c"] prints "a,,b c".
  for (size_t i = 0; i < aOptions.size(); i++) aLine += (i ? "," : "") + aOptions[i];
  common::Println(aLine);
  return {};
}

common::Error SetConfigOptions(const common::ManagementToken& pToken, const std::vector<std::string>& pOptions) {
  // Refused before any request is sent.
  if (!pToken.IsAdmin) return Fail("setting config options requires an admin role");
  auto aResponse = common::DoHTTPRequest(pToken, "PUT", "/config-options/",
                                         common::EncodeJSON(common::EncodeRecord(ConfigOptions{pOptions})));
  // Unlike CheckStatus, CheckReply reports the body's Message when there is one, e.g. "error: bad
  // option".
  if (auto e = common::CheckReply(aResponse, "setting config options")) return e;
  common::Println("config options were set successfully");
  return {};
}

RuleURLs CollectRuleURLs(const nlohmann::json& pNetworkRules) {
  RuleURLs aOut;
  // Any non-object, including a bare array of rules, gives an empty result.
  if (!pNetworkRules.is_object()) return aOut;
  for (const auto& [aName, aRules] : pNetworkRules.items()) {
    if (!aRules.is_array()) continue;
    for (const auto& aRule : aRules) {
      // A rule counts only as an array of at least three elements; its second element is the URL.
      if (!aRule.is_array() || aRule.size() < 3) continue;
      // A non-string second element is recorded as an empty URL rather than skipped.
      std::string aURL = aRule[1].is_string() ? aRule[1].get<std::string>() : "";
      // Later matches overwrite earlier ones, and object keys iterate in sorted order, so a match
      // under "b" wins over one under "a".
      if (endsWith(aURL, "/attest")) aOut.AttestURL = aURL;
      // URLs is a std::set, so duplicates collapse and printing follows sorted order.
      aOut.URLs.insert(std::move(aURL));
    }
  }
  return aOut;
}

common::Error AccessedURLs(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/configuration/");
  if (auto e = common::CheckStatus(aResponse, "getting SDK configuration for accessed URLs")) return e;
  auto aJWT = platform::ParseJWTUnverified(aResponse.body);
  if (!aJWT) return aJWT.error();
  auto it = aJWT->payload.find("network_rules");
  if (it == aJWT->payload.end()) return Fail("no network_rules present");
  RuleURLs aFound = CollectRuleURLs(*it);

  auto aBasic = common::DoHTTPRequest(pToken, "GET", "/configuration-basic/");
  if (auto e = common::CheckStatus(aBasic, "getting SDK configuration string")) return e;
  // Two '#' mark a full three-part string such as "acme#key#eu"; "two#parts" has one and adds no
  // fixed endpoints.
  if (std::count(aBasic.body.begin(), aBasic.body.end(), '#') == 2) {
    aFound.URLs.insert(sAttestationEndpoint);
    aFound.URLs.insert(sTokenEndpoint);
  }
  for (const auto& aURL : aFound.URLs) common::Println(aURL);
  // The hint comes after every URL; every "/attest" in it becomes "/nonce".
  if (!aFound.AttestURL.empty())
    common::Println("Test connectivity with: 'curl -D - " + replaceAll(aFound.AttestURL, "/attest", "/nonce") + "'");
  return {};
}

}  // namespace sdk
