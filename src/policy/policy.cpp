/*
 * Reads and changes the account's security policy and its single-valued account settings through
 * the management service. Reads build a RecordAccess naming the path and subject and go through
 * common::ReadRecord. Writes follow a fixed order: admin check, confirmation, PUT of a JSON body,
 * reply check, success line. putSetting holds that order for the simple settings. The five boolean
 * settings are described by BoolSetting constants and share getBool and setBool, which show the
 * stored boolean as "on" or "off". SetCustomPolicy reads the current policy, flips one flag and
 * writes back the whole set of rejecting flags through common::UpdateRecord.
 */
#include "policy/policy.h"

#include <algorithm>

#include "common/confirm.h"
#include "common/flags.h"
#include "common/http.h"
#include "common/json.h"
#include "common/output.h"
#include "common/record.h"
#include "common/reply.h"

namespace policy {
namespace {

// Record name that securityAccess gives to the /security/ record.
const std::string sSecurityRecord = "security policy";
// Printed before the confirmation when the annotation item is "all". It is advice only and does
// not stop the update.
const std::string sAllAnnotationWarning =
    "WARNING: we strongly recommend that you do not use the \"all\" annotation policy for the whole account. Consider setting for an individual device or using the \"ARC\" feature instead.";

// GetSecurityPolicy and the read-modify-write in SetCustomPolicy share this one description, so
// they use the same path and messages.
common::RecordAccess securityAccess() {
  common::RecordAccess a;
  a.path = "/security/";
  a.record = sSecurityRecord;
  a.readActivity = "getting security policy";
  a.writeActivity = "setting security policy";
  return a;
}

// One of the five account settings held as a single boolean.
struct BoolSetting {
  // Path used for both the GET and the PUT.
  const char* path;
  // Member of the JSON object that holds the boolean.
  const char* key;
  // Used in error texts, the confirmation prompt and the read activity.
  const char* subject;
  // Printed after an accepted PUT.
  const char* success;
};

// Each constant pairs one endpoint with its JSON key, which is all getBool and setBool need.
const BoolSetting sRejectionReasons{"/rejection-reasons/", "includeRejectionReasons", "rejection reasons policy",
                                    "rejection reasons visibility policy was set successfully"};
const BoolSetting sAudience{"/audience/", "includeAudience", "audience policy", "audience policy was set successfully"};
const BoolSetting sIssuer{"/issuer/", "includeIssuer", "issuer policy", "issuer policy was set successfully"};
const BoolSetting sIssuedAt{"/issuedat/", "includeIssuedAt", "issuedat policy", "issuedat policy was set successfully"};
const BoolSetting sSubject{"/subject/", "includeSubject", "subject policy", "subject policy was set successfully"};

// The sequence shared by the setters of the account settings.
Error putSetting(const common::ManagementToken& pToken, const std::string& pSubject, const std::string& pPath,
                 const std::string& pBody, const std::string& pSuccess, bool pWarnAccount) {
  // The role check comes first, so a non-admin is refused before any prompt or request.
  if (!pToken.IsAdmin) return common::Fail("setting " + pSubject + " requires an admin role");
  // pWarnAccount decides whether Confirm gets the token or nullptr; only the ARC setter passes
  // false. A declined confirmation returns its error and nothing is sent.
  if (auto e = common::Confirm(pWarnAccount ? &pToken : nullptr,
                               {common::ImpactWarning("updating the " + pSubject)},
                               pSubject + " update aborted"))
    return e;
  // The reply is checked before printing, so the success line appears only for an accepted PUT.
  auto r = common::DoHTTPRequest(pToken, "PUT", pPath, pBody);
  if (auto e = common::CheckReply(r, "setting " + pSubject)) return e;
  common::Println(pSuccess);
  return {};
}

// Builds a RecordAccess for the settings that have no fixed one. Only the read activity is set,
// because these records are only read through it.
Result<nlohmann::json> readSetting(const common::ManagementToken& pToken, const std::string& pPath,
                                   const std::string& pSubject) {
  common::RecordAccess a;
  a.path = pPath;
  a.record = pSubject;
  a.readActivity = "getting " + pSubject;
  return common::ReadRecord(pToken, a);
}

// A missing key leaves aInclude false, so a reply of "{}" reads as "off".
Result<std::string> getBool(const common::ManagementToken& pToken, const BoolSetting& pSetting) {
  auto aRecord = readSetting(pToken, pSetting.path, pSetting.subject);
  if (!aRecord) return aRecord.error();
  bool aInclude = false;
  if (auto e = common::member::Bool(*aRecord, pSetting.key, aInclude, pSetting.subject)) return e;
  return std::string(aInclude ? "on" : "off");
}

// Sends only the one key, for example {"includeAudience":true} to /audience/, and always passes
// the token to Confirm.
Error setBool(const common::ManagementToken& pToken, const BoolSetting& pSetting, bool pInclude) {
  common::ojson aBody;
  aBody[pSetting.key] = pInclude;
  return putSetting(pToken, pSetting.subject, pSetting.path, common::EncodeJSON(aBody), pSetting.success, true);
}

}  // namespace

// SplitAtCommas keeps empty items. So ",," passes as three empty names, while "a,b,c," fails as
// four items.
Result<std::vector<std::string>> ParsePolicyTriple(const std::string& pValue) {
  auto aItems = common::SplitAtCommas(pValue);
  if (aItems.size() != 3) return common::Fail("policy " + pValue + " is not three comma separated items");
  return aItems;
}

// Encodes through the NewSecurityPolicy table. A named policy gets customRejectFlags null, and a
// custom one gets a list, even an empty one.
std::string EncodeNewSecurityPolicy(const std::string& pRules, const std::string& pRejection,
                                    const std::string& pAnnotation,
                                    const std::vector<std::string>* pCustomRejectFlags) {
  NewSecurityPolicy aPolicy{pRules, pRejection, pAnnotation, std::nullopt};
  // The list is copied into the record, so the pointer only needs to stay valid for this call.
  if (pCustomRejectFlags) aPolicy.CustomRejectFlags = *pCustomRejectFlags;
  return common::EncodeJSON(common::EncodeRecord(aPolicy));
}

std::vector<std::string> SecurityPolicyLines(const SecurityPolicy& pPolicy) {
  // A description is added in parentheses only when it is non-empty: ("  rules: r", "rd") gives "
  // rules: r (rd)", and an empty description leaves the line alone.
  auto described = [](const std::string& pLine, const std::string& pDescription) {
    return pDescription.empty() ? pLine : pLine + " (" + pDescription + ")";
  };
  std::vector<std::string> aLines = {
      "security policy is \"" + pPolicy.SecurityRules + "," + pPolicy.RejectionPolicy + "," + pPolicy.AnnotationPolicy + "\" meaning:",
      described("  rules: " + pPolicy.SecurityRules, pPolicy.RulesDescription),
      described("  rejection: " + pPolicy.RejectionPolicy, pPolicy.RejectionDescription),
      described("  annotation: " + pPolicy.AnnotationPolicy, pPolicy.AnnotationDescription),
      "device property settings:",
  };
  // Width of the longest flag name. Shorter names are padded to it so the descriptions line up:
  // with flags "a" and "bbb" the width is 3, so "a" gets two spaces plus the separator. Each flag
  // line starts with "reject " or seven spaces, so names align whether or not the flag rejects.
  // With no flags, no lines follow the heading.
  size_t aWidth = 0;
  for (const auto& [aName, aInfo] : pPolicy.PublicFlags) aWidth = std::max(aWidth, aName.size());
  // std::map keeps the names in ascending byte order.
  for (const auto& [aName, aInfo] : pPolicy.PublicFlags)
    aLines.push_back(std::string("  ") + (aInfo.IsReject ? "reject " : "       ") + aName +
                     std::string(aWidth - aName.size(), ' ') + " " + aInfo.Description);
  return aLines;
}

// Reads GET /security/ and decodes it through the member table. A transport or decode error is
// returned as is.
Result<SecurityPolicy> GetSecurityPolicy(const common::ManagementToken& pToken) {
  auto aRecord = common::ReadRecord(pToken, securityAccess());
  if (!aRecord) return aRecord.error();
  return DecodeSecurityPolicy(*aRecord);
}

Error ShowSecurityPolicy(const common::ManagementToken& pToken) {
  auto aPolicy = GetSecurityPolicy(pToken);
  if (!aPolicy) return aPolicy.error();
  for (const auto& aLine : SecurityPolicyLines(*aPolicy)) common::Println(aLine);
  return {};
}

// The items are sent as typed; nothing here checks that the names are known. The count check
// covers callers that did not go through ParsePolicyTriple.
Error SetSecurityPolicy(const common::ManagementToken& pToken, const std::vector<std::string>& pItems) {
  if (!pToken.IsAdmin) return common::Fail("setting policy requires an admin role");
  if (pItems.size() != 3) return common::Fail("internal error: security policy needs three items");
  // Printed before Confirm, so the warning is on screen when the question is asked.
  if (pItems[2] == "all") common::Println(sAllAnnotationWarning);
  if (auto e = common::Confirm(&pToken, {common::ImpactWarning("updating the security policy")}, "security policy update aborted")) return e;
  // A named rejection policy, so customRejectFlags goes out as null.
  auto r = common::DoHTTPRequest(pToken, "PUT", "/security/",
                                 EncodeNewSecurityPolicy(pItems[0], pItems[1], pItems[2], nullptr));
  if (auto e = common::CheckReply(r, "setting security policy")) return e;
  common::Println("security policy was set successfully");
  return {};
}

// The flag checks run inside the update callback, before Confirm. An unknown flag, or one already
// in the requested state, therefore fails after only the GET, with no prompt and no PUT.
Error SetCustomPolicy(const common::ManagementToken& pToken, const std::string& pFlagName, bool pIsReject) {
  if (!pToken.IsAdmin) return common::Fail("setting a custom security policy requires an admin role");
  // The callback gets the JSON read from /security/ and returns either the new body or an error
  // that stops the update.
  auto aError = common::UpdateRecord(pToken, securityAccess(), [&](const nlohmann::json& pRead) -> Result<std::string> {
    auto aPolicy = DecodeSecurityPolicy(pRead);
    if (!aPolicy) return aPolicy.error();
    auto it = aPolicy->PublicFlags.find(pFlagName);
    if (it == aPolicy->PublicFlags.end()) return common::Fail("flag " + pFlagName + " is not known");
    if (it->second.IsReject == pIsReject) return common::Fail("flag " + pFlagName + " is already set to specified state");
    it->second.IsReject = pIsReject;
    if (auto e = common::Confirm(&pToken, {common::ImpactWarning("updating the security policy")}, "security policy update aborted")) return e;
    // The body lists every rejecting flag, not just pFlagName: with a and b rejecting and b turned
    // off, the list becomes ["a"], in map order. The rejection policy becomes "custom" whatever it
    // was, while rules and annotation are kept.
    std::vector<std::string> aRejecting;
    for (const auto& [aName, aInfo] : aPolicy->PublicFlags)
      if (aInfo.IsReject) aRejecting.push_back(aName);
    return EncodeNewSecurityPolicy(aPolicy->SecurityRules, "custom", aPolicy->AnnotationPolicy, &aRejecting);
  });
  if (aError) return aError;
  common::Println("security policy was set successfully");
  return {};
}

// Reads through readSetting and decodes with the IPTrackingPolicy table; only the policy string is
// returned.
Result<std::string> GetIPTrackingPolicy(const common::ManagementToken& pToken) {
  const std::string aSubject = "IP tracking policy";
  auto aRecord = readSetting(pToken, "/iptracking/", aSubject);
  if (!aRecord) return aRecord.error();
  auto aPolicy = common::DecodeRecord<IPTrackingPolicy>(*aRecord);
  if (!aPolicy) return aPolicy.error();
  return aPolicy->Policy;
}

// The body is {"ipTrackingPolicy": pValue}, and the value is not checked here.
Error SetIPTrackingPolicy(const common::ManagementToken& pToken, const std::string& pValue) {
  return putSetting(pToken, "IP tracking policy", "/iptracking/",
                    common::EncodeJSON(common::EncodeRecord(IPTrackingPolicy{pValue})),
                    "IP tracking policy was set successfully", true);
}

// The flag list is printed only when the policy is exactly "on" and the list is non-empty.
Error ShowARCPolicy(const common::ManagementToken& pToken) {
  auto aRecord = readSetting(pToken, "/arc/", "ARC policy");
  if (!aRecord) return aRecord.error();
  auto aPolicy = common::DecodeRecord<ARCPolicy>(*aRecord);
  if (!aPolicy) return aPolicy.error();
  common::Println("ARC policy is " + aPolicy->Policy);
  if (aPolicy->Policy == "on" && !aPolicy->EncodedFlags.empty()) {
    common::Println("flags that can be ARC encoded:");
    for (const auto& f : aPolicy->EncodedFlags) common::Println("  " + f);
  }
  return {};
}

// EncodedFlags is left empty and is decode-only, so the body holds arcPolicy alone. This is the
// one setter that passes false, so Confirm gets no token.
Error SetARCPolicy(const common::ManagementToken& pToken, const std::string& pValue) {
  return putSetting(pToken, "arc policy", "/arc/", common::EncodeJSON(common::EncodeRecord(ARCPolicy{pValue, {}})),
                    "arc policy was set successfully", false);
}

// The getters and setters below differ only in the BoolSetting they pass.
Result<std::string> GetRejectionReasonsPolicy(const common::ManagementToken& pToken) {
  return getBool(pToken, sRejectionReasons);
}
Result<std::string> GetAudiencePolicy(const common::ManagementToken& pToken) { return getBool(pToken, sAudience); }
Result<std::string> GetIssuerPolicy(const common::ManagementToken& pToken) { return getBool(pToken, sIssuer); }
Result<std::string> GetIssuedAtPolicy(const common::ManagementToken& pToken) { return getBool(pToken, sIssuedAt); }
Result<std::string> GetSubjectPolicy(const common::ManagementToken& pToken) { return getBool(pToken, sSubject); }

Error SetRejectionReasonsPolicy(const common::ManagementToken& pToken, bool pInclude) {
  return setBool(pToken, sRejectionReasons, pInclude);
}
Error SetAudiencePolicy(const common::ManagementToken& pToken, bool pInclude) {
  return setBool(pToken, sAudience, pInclude);
}
Error SetIssuerPolicy(const common::ManagementToken& pToken, bool pInclude) {
  return setBool(pToken, sIssuer, pInclude);
}
Error SetIssuedAtPolicy(const common::ManagementToken& pToken, bool pInclude) {
  return setBool(pToken, sIssuedAt, pInclude);
}
Error SetSubjectPolicy(const common::ManagementToken& pToken, bool pInclude) {
  return setBool(pToken, sSubject, pInclude);
}

}  // namespace policy
