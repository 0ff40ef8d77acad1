/*
 * Implements the API-domain commands on top of the service's /apis2/ record, a map from domain
 * name to an optional configuration. Each changing command reads the whole map through
 * getAPIInformation, edits it in memory and sends the whole map back through putAPIs, after a
 * Confirm prompt. AddNewAPIDomain first reads the trust-roots policy, the map, the account key ID
 * and the domain's info, so any failed read stops it before anything is written.
 * checkDomainPinnedOkay connects to a domain over TLS and compares each certificate's public-key
 * pin with the configured pins; SetAPIs and CheckAPIs call it once per domain. Wildcard mode is a
 * separate record at /apis/wildcard/.
 */
#include "api/apis.h"

#include "common/confirm.h"
#include "common/http.h"
#include "common/listing.h"
#include "common/output.h"
#include "pin/certs.h"
#include "platform/replace_file.h"
#include "platform/system.h"

namespace api {
namespace {

using pin::APIConfiguration;
using pin::APIConfigurationMap;

// A non-success status becomes an error here, before any decoding. The error names only the status
// and the activity text.
Result<APIConfigurationMap> getAPIInformation(const common::ManagementToken& pToken) {
  auto r = common::DoHTTPRequest(pToken, "GET", "/apis2/");
  if (auto e = common::CheckStatus(r, "getting API information")) return e;
  return pin::DecodeAPIConfigurationMap(r.body);
}

// Every caller passes the full map as read and edited, never a single entry.
Error putAPIs(const common::ManagementToken& pToken, const std::string& pBody) {
  auto r = common::DoHTTPRequest(pToken, "PUT", "/apis2/", pBody);
  return common::CheckReply(r, "setting APIs");
}

// Lets pinsOf return a reference even when a domain's configuration is null; returning a temporary
// would leave a dangling reference.
const std::vector<std::string> sNoPins;

const std::vector<std::string>& pinsOf(const std::optional<APIConfiguration>& pConfig) {
  return pConfig ? pConfig->Pins : sNoPins;
}

// A null configuration gives 0, which checkDomainPinnedOkay turns into port 443.
int64_t monitorPortOf(const std::optional<APIConfiguration>& pConfig) { return pConfig ? pConfig->MonitorPort : 0; }

// The token protection of a new domain.
struct Protection {
  // Copied unchanged into the new APIConfiguration; an empty algorithm or kid is left out of the
  // printed summary.
  std::string secretType, algorithm, kid;
};

// Checked in order: a keyset KID wins, then pNoToken, then the domain type. For example, a normal
// domain with pJWE gets account/A256GCMKW with no kid, while without pJWE it gets account/HS256
// with the account's key ID.
Result<Protection> chooseProtection(const common::ManagementToken& pToken, const pin::DomainInfo& pInfo,
                                    const secret::keyID& pAccountKey, bool pJWE, const std::string& pKeySetKID,
                                    bool pNoToken) {
  if (!pKeySetKID.empty()) {
    // The keyset is fetched only when a KID is named; an unknown KID fails before any write.
    auto r = common::DoHTTPRequest(pToken, "GET", "/keyset/");
    if (auto e = common::CheckStatus(r, "getting keyset")) return e;
    auto aKeySet = keyset::DecodeKeySet(r.body);
    if (!aKeySet) return aKeySet.error();
    auto it = aKeySet->find(pKeySetKID);
    if (it == aKeySet->end()) return common::Fail("keySetKID " + pKeySetKID + " is unknown");
    return Protection{"keyset", it->second.Algorithm, pKeySetKID};
  }
  if (pNoToken) return Protection{"none", "", ""};
  if (pInfo.Type == "normal") {
    if (pJWE) return Protection{"account", "A256GCMKW", ""};
    return Protection{"account", "HS256", pAccountKey.KeyID};
  }
  // Any domain type other than "normal" ends here, taking the algorithm the service reported for
  // it.
  return Protection{"restricted", pInfo.Algorithm, ""};
}

}  // namespace

// ---- operations

std::string describeAPI(const APIConfiguration& pConfig) {
  // For example, account/HS256, kid acct, allowWeb and port 8443 give "  type:account, alg:HS256,
  // kid:acct, allowWeb, monitorPort:8443".
  std::string aLine = "  type:" + pConfig.SecretType;
  if (!pConfig.Algorithm.empty()) aLine += ", alg:" + pConfig.Algorithm;
  if (!pConfig.KID.empty()) aLine += ", kid:" + pConfig.KID;
  if (pConfig.AllowWeb) aLine += ", allowWeb";
  if (pConfig.MonitorPort != 0) aLine += ", monitorPort:" + std::to_string(pConfig.MonitorPort);
  return aLine;
}

Error GetAPIs(const common::ManagementToken& pToken, const std::string& pPath) {
  auto aMap = getAPIInformation(pToken);
  if (!aMap) return aMap.error();
  // Uses the same codec that SetAPIs decodes with, so an exported file can be fed back to SetAPIs.
  if (auto e = platform::WriteFileAtomic(pPath, pin::EncodeAPIConfigurationMap(*aMap, 2), 0644)) return e;
  common::Println("API information written to JSON file " + pPath);
  return {};
}

Error ListAPIs(const common::ManagementToken& pToken) {
  auto aMap = getAPIInformation(pToken);
  if (!aMap) return aMap.error();
  std::vector<common::ListItem> aItems;
  // A null configuration is described as a default APIConfiguration.
  for (const auto& [aDomain, aConfig] : *aMap) aItems.push_back({aDomain, describeAPI(aConfig.value_or(APIConfiguration{}))});
  common::PrintKeyedList("API domains", std::move(aItems));
  return {};
}

Error SetAPIs(const common::ManagementToken& pToken, const std::string& pPath) {
  // The role is checked before the file is read, so a non-admin causes no file access and no
  // request.
  if (!pToken.IsAdmin) return common::Fail("setAll APIs requires an admin role");
  auto aText = platform::ReadWholeFile(pPath);
  if (!aText) return aText.error();
  auto aMap = pin::DecodeAPIConfigurationMap(*aText);
  // Any decode failure is reported as invalid JSON, even when the text parses but a member has the
  // wrong type.
  if (!aMap) return common::Fail("file " + pPath + " is not valid JSON");
  bool aProblem = false;
  // Failures are printed rather than returned, so the user sees every domain's result before the
  // prompt.
  for (const auto& [aDomain, aConfig] : *aMap) {
    auto aResult = checkDomainPinnedOkay(aDomain, pinsOf(aConfig), monitorPortOf(aConfig), false);
    aProblem = aProblem || !aResult;
    common::Println(aDomain + ": " + (aResult ? *aResult : aResult.error().text()));
  }
  // A failed check only warns; whether to go on is left to the Confirm that follows.
  if (aProblem)
    common::Warn("problem detected with APIs, we do NOT recommend you proceed (unless caused by known local firewall "
                 "issue)");
  if (auto e = common::Confirm(&pToken, {common::ImpactWarning("updating the APIs")},
                               "setAll APIs update aborted"))
    return e;
  // The file as written, so members this tool does not know are kept.
  if (auto e = putAPIs(pToken, *aText)) return e;
  common::Println("APIs set successfully");
  return {};
}

Error AddNewAPIDomain(const common::ManagementToken& pToken, const std::string& pDomain, const std::string& pPinType,
                      bool pJWE, const std::string& pKeySetKID, bool pNoToken, int pPort, bool pAllowWeb) {
  if (!pin::IsValidDomainName(pDomain)) {
    if (pDomain.size() >= 8 && pDomain.compare(0, 8, "https://") == 0)
      return common::Fail("domain " + pDomain + " is not valid (must not be a URL)");
    return common::Fail("domain " + pDomain + " is not valid");
  }

  auto r = common::DoHTTPRequest(pToken, "GET", "/managed-trust-roots/");
  if (auto e = common::CheckStatus(r, "getting managed trust roots policy")) return e;
  auto aPolicy = pin::DecodeManagedTrustRootsPolicy(r.body);
  if (!aPolicy) return aPolicy.error();

  auto aMap = getAPIInformation(pToken);
  if (!aMap) return aMap.error();
  // Non-admins may add new domains but may not overwrite existing ones.
  if (aMap->count(pDomain) && !pToken.IsAdmin)
    return common::Fail("modification to existing API domain " + pDomain + " requires an admin role");

  r = common::DoHTTPRequest(pToken, "GET", "/keyid/");
  if (auto e = common::CheckStatus(r, "getting key ID")) return e;
  auto aAccountKey = secret::DecodeKeyID(r.body);
  if (!aAccountKey) return aAccountKey.error();

  auto aInfo = pin::GetDomainInfo(pToken, pDomain);
  if (!aInfo) return aInfo.error();
  bool aNormal = aInfo->Type == "normal";
  // Checked before chooseProtection, so the keyset is never fetched for a restricted domain.
  if (!aNormal && (pJWE || !pKeySetKID.empty()))
    return common::Fail("API domain " + pDomain + " is restricted so JWE or keyset KID cannot be used");

  auto aProtection = chooseProtection(pToken, *aInfo, *aAccountKey, pJWE, pKeySetKID, pNoToken);
  if (!aProtection) return aProtection.error();

  // Pins are fixed by the service for restricted domains.
  std::vector<std::string> aPins;
  int64_t aMonitorPort = 0;
  if (aNormal) {
    std::string aPinType = pPinType;
    // "default" is resolved by the policy. Without managed trust roots it becomes "matching". With
    // them it becomes "none", and monitoring is enabled only if the leaf key could be fetched from
    // pDomain:pPort; otherwise the user is asked whether to go on.
    if (aPinType == "default") {
      if (!aPolicy->UseManagedTrustRoots) {
        aPinType = "matching";
      } else {
        common::Println("using managed trust roots rather than pinning to protect the API channel");
        auto aReachable = pin::GetLeafPublicKeyPin(pDomain, pPort);
        if (aReachable) {
          aMonitorPort = pPort;
        } else if (auto e = common::Confirm(nullptr, {"WARNING: " + aReachable.error().text()},
                                            "adding API update aborted")) {
          return e;
        }
        aPinType = "none";
      }
    }
    auto aPin = pin::GetAPILeafPin(pToken, pDomain, aPinType, pPort);
    if (!aPin) return aPin.error();
    // An empty pin leaves the domain unpinned, and the monitor port keeps the value set above.
    if (!aPin->empty()) {
      aPins.push_back(*aPin);
      // Only matching and remote pins turn on monitoring here.
      if (aPinType == "matching" || aPinType == "remote") aMonitorPort = pPort;
    }
  }

  APIConfiguration aConfig;
  aConfig.SecretType = aProtection->secretType;
  aConfig.AllowWeb = pAllowWeb;
  aConfig.KID = aProtection->kid;
  aConfig.Algorithm = aProtection->algorithm;
  aConfig.Pins = aPins;
  aConfig.MonitorPort = aMonitorPort;
  (*aMap)[pDomain] = aConfig;

  if (auto e = common::Confirm(&pToken, {common::ImpactWarning("adding the API")},
                               "adding API update aborted"))
    return e;
  if (auto e = putAPIs(pToken, pin::EncodeAPIConfigurationMap(*aMap))) return e;

  std::string aLine = "added API domain " + pDomain + " with type:" + aConfig.SecretType;
  if (!aConfig.Algorithm.empty()) aLine += ", alg:" + aConfig.Algorithm;
  if (!aConfig.KID.empty()) aLine += ", kid:" + aConfig.KID;
  // Pins of restricted domains are fixed by the service, so no pin text is printed for them.
  if (aConfig.SecretType != "restricted") aLine += aPins.empty() ? ", unpinned" : ", pin:" + aPins.front();
  common::Println(aLine);
  if (aMonitorPort != 0)
    common::Println("enabled continuous monitoring for https://" + pDomain + ":" + std::to_string(aMonitorPort) +
                    " (remove using `tolvane monitoring -removeAPI`)");
  return {};
}

Error RemoveAPIDomain(const common::ManagementToken& pToken, const std::string& pDomain) {
  if (!pToken.IsAdmin) return common::Fail("remove API requires an admin role");
  auto aMap = getAPIInformation(pToken);
  if (!aMap) return aMap.error();
  // A missing domain is refused before the prompt.
  if (!aMap->count(pDomain)) return common::Fail("API domain " + pDomain + " not present");
  if (auto e = common::Confirm(&pToken, {common::ImpactWarning("removing the API")},
                               "remove API aborted"))
    return e;
  aMap->erase(pDomain);
  if (auto e = putAPIs(pToken, pin::EncodeAPIConfigurationMap(*aMap))) return e;
  common::Println("removed API domain " + pDomain);
  return {};
}

Result<std::string> checkDomainPinnedOkay(const std::string& pDomain, const std::vector<std::string>& pPins,
                                          int64_t pMonitorPort, bool pLogging) {
  // The int64 monitor port is narrowed to int; 0 means the default 443.
  int aPort = pMonitorPort != 0 ? (int)pMonitorPort : 443;
  auto aConn = pin::DialDomainTLS(pDomain, aPort, true);
  if (!aConn)
    return common::Fail("cannot establish TLS with " + pDomain + ":" + std::to_string(aPort) +
                        ", error: " + aConn.error().text());
  // With no pins the check still succeeds, but only once the TLS connection has worked.
  if (pPins.empty()) return std::string("no pins defined");
  if (pLogging) common::Println("  certificate chain:");
  std::string aMatched;
  for (const auto& c : aConn->PeerCertificates()) {
    auto aPin = pin::publicKeyPin(c);
    // A pin that cannot be computed ends the check with that error, even if an earlier certificate
    // already matched.
    if (!aPin) return aPin.error();
    if (pLogging) common::Println("    " + *aPin + " " + c.Subject());
    // Every certificate is compared with every pin, and a later match overwrites an earlier one.
    // If both the leaf and an intermediate match, the message names the intermediate's pin.
    for (const auto& p : pPins)
      if (p == *aPin) aMatched = "matched pin " + p;
  }
  if (pLogging) {
    common::Println("  pins:");
    for (const auto& p : pPins) common::Println("    " + p);
  }
  if (aMatched.empty()) return common::Fail("no pin match");
  return aMatched;
}

Error CheckAPIs(const common::ManagementToken& pToken) {
  auto r = common::DoHTTPRequest(pToken, "GET", "/apis2/");
  // Read failures are printed and the command still succeeds, unlike ListAPIs. A decode failure is
  // still returned as an error.
  if (r.error) {
    common::Println("connection error: " + r.error.text() + ", while getting API information");
    return {};
  }
  if (r.status != 200) {
    common::Println("status error: " + common::ReasonPhrase(r.status) + ", while getting API information");
    return {};
  }
  auto aMap = pin::DecodeAPIConfigurationMap(r.body);
  if (!aMap) return aMap.error();
  bool aFailed = false;
  for (const auto& [aDomain, aConfig] : *aMap) {
    int64_t aPort = monitorPortOf(aConfig);
    common::Println(aPort != 0 ? aDomain + " (port " + std::to_string(aPort) + "):" : aDomain + ":");
    auto aResult = checkDomainPinnedOkay(aDomain, pinsOf(aConfig), aPort, true);
    aFailed = aFailed || !aResult;
    common::Println("  " + (aResult ? *aResult : aResult.error().text()));
  }
  // Fails after all domains have been printed, if any single one failed.
  if (aFailed) return common::Fail("API checking failed");
  common::Println("API checking succeeded");
  return {};
}

Error SetWildcardMode(const common::ManagementToken& pToken, bool pEnabled) {
  // Body is {"enabled":true} or {"enabled":false}.
  auto r = common::DoHTTPRequest(pToken, "PUT", "/apis/wildcard/", common::EncodeJSON(ToJSON(WildcardMode{pEnabled})));
  if (auto e = common::CheckReply(r, "setting wildcard mode")) return e;
  common::Println("wildcard mode was set successfully");
  return {};
}

Error ShowWildcardMode(const common::ManagementToken& pToken) {
  auto r = common::DoHTTPRequest(pToken, "GET", "/apis/wildcard/");
  if (auto e = common::CheckStatus(r, "getting wildcard mode")) return e;
  auto aMode = DecodeWildcardMode(r.body);
  if (!aMode) return aMode.error();
  common::Println(aMode->Enabled ? "wildcard mode is on" : "wildcard mode is off");
  return {};
}

}  // namespace api
