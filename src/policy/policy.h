// The account's security policy and the account settings that shape the
// tokens the service issues: IP tracking, ARC, rejection reasons and the
// audience, issuer, issued-at and subject claims.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/management_token.h"

namespace policy {

using common::Error;
using common::Result;

struct PublicFlagInfo {
  std::string Description;  // "description"
  bool IsReject = false;    // "isReject"
};

// As received from GET /security/.
struct SecurityPolicy {
  std::string SecurityRules;          // "securityPolicy"
  std::string RejectionPolicy;        // "rejectionPolicy"
  std::string AnnotationPolicy;       // "annotationPolicy"
  std::string RulesDescription;       // "rulesDescription"
  std::string RejectionDescription;   // "rejectionDescription"
  std::string AnnotationDescription;  // "annotationDescription"
  std::map<std::string, PublicFlagInfo> PublicFlags;  // "publicFlags"
};

// The rules, rejection and annotation names of "<rules>,<rejection>,<annotation>".
Result<std::vector<std::string>> ParsePolicyTriple(const std::string& pValue);

Result<SecurityPolicy> DecodeSecurityPolicy(const nlohmann::json& pValue);

// The body of PUT /security/: a null customRejectFlags for a named rejection
// policy, a list (possibly empty) for a custom one.
std::string EncodeNewSecurityPolicy(const std::string& pRules, const std::string& pRejection,
                                    const std::string& pAnnotation, const std::vector<std::string>* pCustomRejectFlags);

// The lines ShowSecurityPolicy prints.
std::vector<std::string> SecurityPolicyLines(const SecurityPolicy& pPolicy);

Result<SecurityPolicy> GetSecurityPolicy(const common::ManagementToken& pToken);
Error ShowSecurityPolicy(const common::ManagementToken& pToken);
// pItems: rules, rejection and annotation names, passed through as typed.
Error SetSecurityPolicy(const common::ManagementToken& pToken, const std::vector<std::string>& pItems);
// Switches to the "custom" rejection policy with pFlagName rejecting or not.
Error SetCustomPolicy(const common::ManagementToken& pToken, const std::string& pFlagName, bool pIsReject);

Result<std::string> GetIPTrackingPolicy(const common::ManagementToken& pToken);
Error SetIPTrackingPolicy(const common::ManagementToken& pToken, const std::string& pValue);

Error ShowARCPolicy(const common::ManagementToken& pToken);
Error SetARCPolicy(const common::ManagementToken& pToken, const std::string& pValue);

// "on" or "off".
Result<std::string> GetRejectionReasonsPolicy(const common::ManagementToken& pToken);
Result<std::string> GetAudiencePolicy(const common::ManagementToken& pToken);
Result<std::string> GetIssuerPolicy(const common::ManagementToken& pToken);
Result<std::string> GetIssuedAtPolicy(const common::ManagementToken& pToken);
Result<std::string> GetSubjectPolicy(const common::ManagementToken& pToken);

Error SetRejectionReasonsPolicy(const common::ManagementToken& pToken, bool pInclude);
Error SetAudiencePolicy(const common::ManagementToken& pToken, bool pInclude);
Error SetIssuerPolicy(const common::ManagementToken& pToken, bool pInclude);
Error SetIssuedAtPolicy(const common::ManagementToken& pToken, bool pInclude);
Error SetSubjectPolicy(const common::ManagementToken& pToken, bool pInclude);

}  // namespace policy
