// The account's security policy and the account settings that shape the
// tokens the service issues: IP tracking, ARC, rejection reasons and the
// audience, issuer, issued-at and subject claims.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/management_token.h"
#include "common/members.h"

namespace policy {

using common::Error;
using common::Result;

struct PublicFlagInfo {
  std::string Description;
  bool IsReject = false;
};

constexpr auto Members(const PublicFlagInfo*) {
  using common::Field;
  return common::MemberTable("public flag", Field("description", &PublicFlagInfo::Description),
                             Field("isReject", &PublicFlagInfo::IsReject));
}

// As received from GET /security/.
struct SecurityPolicy {
  std::string SecurityRules;
  std::string RejectionPolicy;
  std::string AnnotationPolicy;
  std::string RulesDescription;
  std::string RejectionDescription;
  std::string AnnotationDescription;
  std::map<std::string, PublicFlagInfo> PublicFlags;
};

constexpr auto Members(const SecurityPolicy*) {
  using common::Field;
  using P = SecurityPolicy;
  return common::MemberTable("security policy", Field("securityPolicy", &P::SecurityRules),
                             Field("rejectionPolicy", &P::RejectionPolicy),
                             Field("annotationPolicy", &P::AnnotationPolicy),
                             Field("rulesDescription", &P::RulesDescription),
                             Field("rejectionDescription", &P::RejectionDescription),
                             Field("annotationDescription", &P::AnnotationDescription),
                             Field("publicFlags", &P::PublicFlags));
}

// The body of PUT /security/.
struct NewSecurityPolicy {
  std::string SecurityRules;
  std::string RejectionPolicy;
  std::string AnnotationPolicy;
  std::optional<std::vector<std::string>> CustomRejectFlags;  // null for a named rejection policy
};

constexpr auto Members(const NewSecurityPolicy*) {
  using common::Field;
  using P = NewSecurityPolicy;
  return common::MemberTable("security policy", Field("securityPolicy", &P::SecurityRules),
                             Field("rejectionPolicy", &P::RejectionPolicy),
                             Field("annotationPolicy", &P::AnnotationPolicy),
                             Field("customRejectFlags", &P::CustomRejectFlags));
}

// GET and PUT /iptracking/.
struct IPTrackingPolicy {
  std::string Policy;
};

constexpr auto Members(const IPTrackingPolicy*) {
  return common::MemberTable("IP tracking policy", common::Field("ipTrackingPolicy", &IPTrackingPolicy::Policy));
}

// GET and PUT /arc/; the flags are only read.
struct ARCPolicy {
  std::string Policy;
  std::vector<std::string> EncodedFlags;
};

constexpr auto Members(const ARCPolicy*) {
  using common::Field;
  return common::MemberTable("ARC policy", Field("arcPolicy", &ARCPolicy::Policy),
                             Field("arcEncodedFlags", &ARCPolicy::EncodedFlags, common::sDecodeOnly));
}

// The rules, rejection and annotation names of "<rules>,<rejection>,<annotation>".
Result<std::vector<std::string>> ParsePolicyTriple(const std::string& pValue);

inline Result<SecurityPolicy> DecodeSecurityPolicy(const nlohmann::json& pValue) {
  return common::DecodeRecord<SecurityPolicy>(pValue);
}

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
