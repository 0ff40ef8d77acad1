/*
 * Manages the pins of API domains through the server. The whole configuration map is read from
 * /apis2/, changed in memory for one domain and written back entire with PUT, so each update
 * carries every domain's configuration as it was read. Each write first requires an admin token
 * and then passes common::Confirm before its request is sent. The pinning test URL, the managed
 * trust roots policy and forced pin application are each handled by single requests whose replies
 * go through CheckStatus or CheckReply.
 */
#include "pin/pins.h"

#include <algorithm>

#include "common/confirm.h"
#include "common/http.h"
#include "common/output.h"
#include "pin/probe.h"
#include "platform/base64.h"

namespace pin {
namespace {

// The domain must be one whose pins the account sets, and already added.
Result<APIConfigurationMap> configurationForPinChange(const common::ManagementToken& pToken,
                                                      const std::string& pDomain) {
  // Domain information is checked before the map is fetched, and any type but "normal" is refused.
  // A domain present with a null configuration passes, and AddPin then creates its configuration.
  auto aInfo = GetDomainInfo(pToken, pDomain);
  if (!aInfo) return aInfo.error();
  if (aInfo->Type != "normal") return common::Fail("api " + pDomain + " has pins which are fixed by Tolvane");
  auto aMap = getAllAPIConfiguration(pToken);
  if (!aMap) return aMap.error();
  if (aMap->find(pDomain) == aMap->end()) return common::Fail("API domain " + pDomain + " has not been added");
  return aMap;
}

}  // namespace

Result<APIConfigurationMap> getAllAPIConfiguration(const common::ManagementToken& pToken) {
  auto r = common::DoHTTPRequest(pToken, "GET", "/apis2/");
  if (auto e = common::CheckStatus(r, "getting API configuration")) return e;
  return DecodeAPIConfigurationMap(r.body);
}

// The admin check comes before Confirm, so a non-admin is never prompted.
Error setAllAPIConfiguration(const common::ManagementToken& pToken, const APIConfigurationMap& pMap) {
  if (!pToken.IsAdmin) return common::Fail("updating API configuration requires an admin role");
  if (auto e = common::Confirm(&pToken,
                               {common::ImpactWarning("updating the pins")},
                               "API configuration update aborted"))
    return e;
  std::string aBody = EncodeAPIConfigurationMap(pMap);
  auto r = common::DoHTTPRequest(pToken, "PUT", "/apis2/", aBody);
  return common::CheckReply(r, "setting API configuration");
}

// Accepts only standard base64 that decodes to exactly 32 bytes, the SHA-256 size
// pinOfPublicKeyDER produces. A 44-character pin decodes to 32 bytes.
Error CheckTypedPin(const std::string& pPin, const std::string& pAction) {
  auto aHash = platform::DecodeBase64Std(pPin);
  if (!aHash) return common::Fail(pAction + " pin " + pPin + " is not a valid public key hash");
  if (aHash->size() != 32) return common::Fail(pAction + " pin " + pPin + " hash size incorrect");
  return {};
}

// Needs no domain type check. A null configuration and an empty pin list both print "unpinned".
Error ListPins(const common::ManagementToken& pToken, const std::string& pDomain) {
  auto aMap = getAllAPIConfiguration(pToken);
  if (!aMap) return aMap.error();
  auto it = aMap->find(pDomain);
  if (it == aMap->end()) return common::Fail("API domain " + pDomain + " has not been added");
  if (!it->second || it->second->Pins.empty()) {
    common::Println("unpinned");
    return {};
  }
  for (const auto& p : it->second->Pins) common::Println(p);
  return {};
}

// A duplicate is refused before anything is sent. New pins are appended after the existing ones.
Error AddPin(const common::ManagementToken& pToken, const std::string& pDomain, const std::string& pPin) {
  auto aMap = configurationForPinChange(pToken, pDomain);
  if (!aMap) return aMap.error();
  auto& aConfig = (*aMap)[pDomain];
  if (!aConfig) aConfig = APIConfiguration{};
  if (std::find(aConfig->Pins.begin(), aConfig->Pins.end(), pPin) != aConfig->Pins.end())
    return common::Fail("pin is already added");
  aConfig->Pins.push_back(pPin);
  if (auto e = setAllAPIConfiguration(pToken, *aMap)) return e;
  common::Println("pin " + pPin + " added to API domain " + pDomain);
  return {};
}

// Drops every copy equal to pPin. An unchanged size means no match, and removing the last pin
// writes back an empty list.
Error RemovePin(const common::ManagementToken& pToken, const std::string& pDomain, const std::string& pPin) {
  auto aMap = configurationForPinChange(pToken, pDomain);
  if (!aMap) return aMap.error();
  auto& aConfig = (*aMap)[pDomain];
  if (!aConfig) return common::Fail("pin was not found");
  std::vector<std::string> aKept;
  for (const auto& p : aConfig->Pins)
    if (p != pPin) aKept.push_back(p);
  if (aKept.size() == aConfig->Pins.size()) return common::Fail("pin was not found");
  aConfig->Pins = std::move(aKept);
  if (auto e = setAllAPIConfiguration(pToken, *aMap)) return e;
  common::Println("removed pin " + pPin + " from API domain " + pDomain);
  return {};
}

// Unlike the other writers, it sends no body.
Error ForceApplyPins(const common::ManagementToken& pToken) {
  if (!pToken.IsAdmin) return common::Fail("forcing of pins requires an admin role");
  if (auto e = common::Confirm(
          &pToken, {common::ImpactWarning("forcing pin application")},
          "pin forcing aborted"))
    return e;
  auto r = common::DoHTTPRequest(pToken, "POST", "/apis/force-apply-pins/");
  if (auto e = common::CheckReply(r, "forcing pin application")) return e;
  common::Println("pin update has been forced");
  return {};
}

// An empty TestURL means none is set.
Error ShowPinTestURL(const common::ManagementToken& pToken) {
  auto r = common::DoHTTPRequest(pToken, "GET", "/pin-test-url/");
  if (auto e = common::CheckStatus(r, "getting pinning test URL")) return e;
  auto aSetting = DecodePinTestURLSetting(r.body);
  if (!aSetting) return aSetting.error();
  common::Println(aSetting->TestURL.empty() ? "no pinning test URL has been set" : aSetting->TestURL);
  return {};
}

Error SetPinTestURL(const common::ManagementToken& pToken, const std::string& pURL) {
  if (!pToken.IsAdmin) return common::Fail("changing the pinning test URL requires an admin role");
  // An empty URL skips every check and is sent as is, clearing the setting. A non-empty one must
  // parse, use https and answer a GET with status 200.
  if (!pURL.empty()) {
    auto aScheme = URLScheme(pURL);
    if (!aScheme) return common::Fail("pinning test URL is invalid: " + aScheme.error().text());
    if (*aScheme != "https") return common::Fail("pinning test URL scheme is not https");
    auto aReply = ProbeGET(pURL);
    // The redirect warning is printed before the error checks, so it appears even when the GET
    // then fails.
    if (!aReply.redirectURL.empty())
      common::Warn("http redirects not supported (redirected to " + aReply.redirectURL + ")");
    if (aReply.error) return common::Fail("GET " + pURL + " error: " + aReply.error.text());
    if (aReply.status != 200)
      return common::Fail("error: " + common::ReasonPhrase(aReply.status) + ", while performing GET " + pURL);
  }
  if (auto e = common::Confirm(
          nullptr,
          {common::ImpactWarning("updating the pinning test URL")},
          "pinning test URL update aborted"))
    return e;
  auto r = common::DoHTTPRequest(pToken, "PUT", "/pin-test-url/", common::EncodeJSON(ToJSON(PinTestURLSetting{pURL})));
  if (auto e = common::CheckReply(r, "setting the pinning test URL")) return e;
  common::Println("pinning test URL was updated successfully");
  return {};
}

// Returns the policy as "on" or "off" rather than a bool.
Result<std::string> GetManagedTrustRootsPolicy(const common::ManagementToken& pToken) {
  auto r = common::DoHTTPRequest(pToken, "GET", "/managed-trust-roots/");
  if (auto e = common::CheckStatus(r, "getting managed trust roots policy")) return e;
  auto aPolicy = DecodeManagedTrustRootsPolicy(r.body);
  if (!aPolicy) return aPolicy.error();
  return std::string(aPolicy->UseManagedTrustRoots ? "on" : "off");
}

Error SetManagedTrustRootsPolicy(const common::ManagementToken& pToken, bool pUseManagedTrustRoots) {
  if (!pToken.IsAdmin) return common::Fail("setting managed trust roots policy requires an admin role");
  if (auto e = common::Confirm(
          &pToken,
          {common::ImpactWarning("updating the managed trust roots policy")},
          "managed trust roots policy update aborted"))
    return e;
  // The body is the encoded policy with the single useManagedTrustRoots field.
  auto r = common::DoHTTPRequest(pToken, "PUT", "/managed-trust-roots/",
                                 common::EncodeJSON(ToJSON(ManagedTrustRootsPolicy{pUseManagedTrustRoots})));
  if (auto e = common::CheckReply(r, "setting managed trust roots policy")) return e;
  common::Println("managed trust roots policy was set successfully");
  return {};
}

}  // namespace pin
