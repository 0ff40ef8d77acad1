#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "common/output.h"
#include "policy/policy.h"

namespace cmd {
namespace {

using BoolSetter = common::Error (*)(const common::ManagementToken&, bool);
using BoolGetter = common::Result<std::string> (*)(const common::ManagementToken&);

// One on/off setting: the setter when given, then the getter when asked for.
common::Error onOffSetting(const common::ManagementToken& pToken, const common::SingleString& pSet, bool pGet,
                           const std::string& pIllegal, BoolSetter pSetter, const std::string& pShown,
                           BoolGetter pGetter) {
  if (pSet.given()) {
    if (pSet.value() != "on" && pSet.value() != "off") return common::Fail(pIllegal + pSet.value());
    if (auto e = pSetter(pToken, pSet.value() == "on")) return e;
  }
  if (pGet) {
    auto aValue = pGetter(pToken);
    if (!aValue) return aValue.error();
    common::Println(pShown + *aValue);
  }
  return {};
}

common::Error cmdPolicy(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto single = [&](const char* pName, const char* pHelp) {
    return aFlags.Single(pName, pHelp, std::string(pName) + " option used multiple times");
  };
  bool* aGet = aFlags.Bool("get", "gets the security policy");
  auto* aSet = single("set", "sets the security policy <security-rules>,<rejection-policy>,<annotation-policy>");
  auto* aAddRejectFlag = single("addRejectFlag", "adds the given flag as causing a rejection for a custom rejection policy");
  auto* aRemoveRejectFlag =
      single("removeRejectFlag", "removes the given flag as causing a rejection for a custom rejection policy");
  bool* aGetIPTracking = aFlags.Bool("getIPTracking", "gets the IP tracking policy");
  auto* aSetIPTracking = single("setIPTracking", "sets the IP tracking policy, either token, full or none");
  bool* aGetARC = aFlags.Bool("getARC", "gets the ARC policy");
  auto* aSetARC = single("setARC", "sets the Attestation Response Code (ARC) inclusion as either on or off");
  bool* aGetRejectionReasons = aFlags.Bool("getRejectionReasons", "gets the rejection reasons visibility policy");
  auto* aSetRejectionReasons =
      single("setRejectionReasons", "sets the rejection reasons visibility policy to either on or off");
  bool* aGetAudience = aFlags.Bool("getAudience", "gets the token audience policy");
  auto* aSetAudience = single("setAudience", "sets the token audience inclusion policy to either on or off");
  bool* aGetIssuer = aFlags.Bool("getIssuer", "gets the token issuer policy");
  auto* aSetIssuer = single("setIssuer", "sets the token issuer inclusion policy to either on or off");
  bool* aGetIssuedAt = aFlags.Bool("getIssuedAt", "gets the token issuedat policy");
  auto* aSetIssuedAt = single("setIssuedAt", "sets the token issuedat inclusion policy to either on or off");
  bool* aGetSubject = aFlags.Bool("getSubject", "gets the token subject policy");
  auto* aSetSubject = single("setSubject", "sets the token subject inclusion policy to either on or off");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  if (aSet->given()) {
    auto aItems = policy::ParsePolicyTriple(aSet->value());
    if (!aItems) return aItems.error();
    if (auto e = policy::SetSecurityPolicy(pToken, *aItems)) return e;
  }
  if (aAddRejectFlag->given())
    if (auto e = policy::SetCustomPolicy(pToken, aAddRejectFlag->value(), true)) return e;
  if (aRemoveRejectFlag->given())
    if (auto e = policy::SetCustomPolicy(pToken, aRemoveRejectFlag->value(), false)) return e;
  if (*aGet)
    if (auto e = policy::ShowSecurityPolicy(pToken)) return e;
  if (aSetARC->given()) {
    const std::string& v = aSetARC->value();
    if (v != "on" && v != "off") return common::Fail("illegal arc policy " + v);
    if (auto e = policy::SetARCPolicy(pToken, v)) return e;
  }
  if (*aGetARC)
    if (auto e = policy::ShowARCPolicy(pToken)) return e;
  if (auto e = onOffSetting(pToken, *aSetRejectionReasons, *aGetRejectionReasons, "illegal rejection reasons policy ",
                            policy::SetRejectionReasonsPolicy, "rejection reasons visibility policy is ",
                            policy::GetRejectionReasonsPolicy))
    return e;
  if (auto e = onOffSetting(pToken, *aSetAudience, *aGetAudience, "illegal audience policy ", policy::SetAudiencePolicy,
                            "audience policy is ", policy::GetAudiencePolicy))
    return e;
  if (auto e = onOffSetting(pToken, *aSetIssuer, *aGetIssuer, "illegal issuer policy ", policy::SetIssuerPolicy,
                            "issuer policy is ", policy::GetIssuerPolicy))
    return e;
  if (auto e = onOffSetting(pToken, *aSetIssuedAt, *aGetIssuedAt, "illegal issuedat policy ", policy::SetIssuedAtPolicy,
                            "issuedat policy is ", policy::GetIssuedAtPolicy))
    return e;
  if (auto e = onOffSetting(pToken, *aSetSubject, *aGetSubject, "illegal subject policy ", policy::SetSubjectPolicy,
                            "subject policy is ", policy::GetSubjectPolicy))
    return e;
  if (aSetIPTracking->given()) {
    const std::string& v = aSetIPTracking->value();
    if (v != "none" && v != "token" && v != "full") return common::Fail("illegal IP tracking policy " + v);
    if (auto e = policy::SetIPTrackingPolicy(pToken, v)) return e;
  }
  if (*aGetIPTracking) {
    auto aValue = policy::GetIPTrackingPolicy(pToken);
    if (!aValue) return aValue.error();
    common::Println("IP tracking policy is " + *aValue);
  }
  return {};
}

const Registration sRegistration("policy", cmdPolicy);

}  // namespace
}  // namespace cmd
