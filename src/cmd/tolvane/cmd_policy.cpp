/*
 * Implements the policy command, which sets and reads the account's security, rejection-flag, ARC,
 * token-claim and IP tracking policies through the policy module. Options registers a get and a
 * set option for each setting, and cmdPolicy handles the groups in a fixed order, applying each
 * setting before showing it so a read reflects a change made in the same run. The rejection-reason
 * and four token settings share onOffSetting, which validates on/off, calls a setter and prints a
 * getter's result. Each value is validated only when its step is reached, so a bad value late in
 * the run fails after earlier steps have been applied.
 */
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
  // Validation happens only when the flag was given; for example -setIssuer yes fails with
  // "illegal issuer policy yes" before the setter is called.
  if (pSet.given()) {
    if (pSet.value() != "on" && pSet.value() != "off") return common::Fail(pIllegal + pSet.value());
    // The string is reduced to a bool: on passes true, off passes false.
    if (auto e = pSetter(pToken, pSet.value() == "on")) return e;
  }
  if (pGet) {
    // The getter returns a Result; its error is passed up unchanged, otherwise the value is
    // printed after pShown, e.g. "audience policy is " followed by it.
    auto aValue = pGetter(pToken);
    if (!aValue) return aValue.error();
    common::Println(pShown + *aValue);
  }
  return {};
}

// The flags reference must stay first because every later default initializer registers its option
// through it.
struct Options {
  common::FlagSet& flags;
  bool* get = flags.Bool("get", "gets the security policy");
  common::SingleString* set =
      flags.Single("set", "sets the security policy <security-rules>,<rejection-policy>,<annotation-policy>");
  common::SingleString* addRejectFlag =
      flags.Single("addRejectFlag", "adds the given flag as causing a rejection for a custom rejection policy");
  common::SingleString* removeRejectFlag =
      flags.Single("removeRejectFlag", "removes the given flag as causing a rejection for a custom rejection policy");
  bool* getIPTracking = flags.Bool("getIPTracking", "gets the IP tracking policy");
  common::SingleString* setIPTracking =
      flags.Single("setIPTracking", "sets the IP tracking policy, either token, full or none");
  bool* getARC = flags.Bool("getARC", "gets the ARC policy");
  common::SingleString* setARC =
      flags.Single("setARC", "sets the Attestation Response Code (ARC) inclusion as either on or off");
  bool* getRejectionReasons = flags.Bool("getRejectionReasons", "gets the rejection reasons visibility policy");
  common::SingleString* setRejectionReasons =
      flags.Single("setRejectionReasons", "sets the rejection reasons visibility policy to either on or off");
  bool* getAudience = flags.Bool("getAudience", "gets the token audience policy");
  common::SingleString* setAudience =
      flags.Single("setAudience", "sets the token audience inclusion policy to either on or off");
  bool* getIssuer = flags.Bool("getIssuer", "gets the token issuer policy");
  common::SingleString* setIssuer =
      flags.Single("setIssuer", "sets the token issuer inclusion policy to either on or off");
  bool* getIssuedAt = flags.Bool("getIssuedAt", "gets the token issuedat policy");
  common::SingleString* setIssuedAt =
      flags.Single("setIssuedAt", "sets the token issuedat inclusion policy to either on or off");
  bool* getSubject = flags.Bool("getSubject", "gets the token subject policy");
  common::SingleString* setSubject =
      flags.Single("setSubject", "sets the token subject inclusion policy to either on or off");
};

common::Error cmdPolicy(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                        common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  // The triple is parsed before anything is sent, so a malformed -set value changes no policy.
  if (o.set->given()) {
    auto aItems = policy::ParsePolicyTriple(o.set->value());
    if (!aItems) return aItems.error();
    if (auto e = policy::SetSecurityPolicy(pToken, *aItems)) return e;
  }
  // Adding and removing a reject flag use one call that differs only in its final bool, true to
  // add and false to remove; when both options are given, the add happens first.
  if (o.addRejectFlag->given())
    if (auto e = policy::SetCustomPolicy(pToken, o.addRejectFlag->value(), true)) return e;
  if (o.removeRejectFlag->given())
    if (auto e = policy::SetCustomPolicy(pToken, o.removeRejectFlag->value(), false)) return e;
  if (*o.get)
    if (auto e = policy::ShowSecurityPolicy(pToken)) return e;
  // Unlike the onOffSetting cases, the ARC setter takes the validated string itself rather than a
  // bool.
  if (o.setARC->given()) {
    const std::string& v = o.setARC->value();
    if (v != "on" && v != "off") return common::Fail("illegal arc policy " + v);
    if (auto e = policy::SetARCPolicy(pToken, v)) return e;
  }
  if (*o.getARC)
    if (auto e = policy::ShowARCPolicy(pToken)) return e;
  if (auto e = onOffSetting(pToken, *o.setRejectionReasons, *o.getRejectionReasons, "illegal rejection reasons policy ",
                            policy::SetRejectionReasonsPolicy, "rejection reasons visibility policy is ",
                            policy::GetRejectionReasonsPolicy))
    return e;
  if (auto e = onOffSetting(pToken, *o.setAudience, *o.getAudience, "illegal audience policy ",
                            policy::SetAudiencePolicy, "audience policy is ", policy::GetAudiencePolicy))
    return e;
  if (auto e = onOffSetting(pToken, *o.setIssuer, *o.getIssuer, "illegal issuer policy ", policy::SetIssuerPolicy,
                            "issuer policy is ", policy::GetIssuerPolicy))
    return e;
  if (auto e = onOffSetting(pToken, *o.setIssuedAt, *o.getIssuedAt, "illegal issuedat policy ",
                            policy::SetIssuedAtPolicy, "issuedat policy is ", policy::GetIssuedAtPolicy))
    return e;
  if (auto e = onOffSetting(pToken, *o.setSubject, *o.getSubject, "illegal subject policy ", policy::SetSubjectPolicy,
                            "subject policy is ", policy::GetSubjectPolicy))
    return e;
  // Only none, token and full are accepted; the string is passed to the setter as given.
  if (o.setIPTracking->given()) {
    const std::string& v = o.setIPTracking->value();
    if (v != "none" && v != "token" && v != "full") return common::Fail("illegal IP tracking policy " + v);
    if (auto e = policy::SetIPTrackingPolicy(pToken, v)) return e;
  }
  if (*o.getIPTracking) {
    auto aValue = policy::GetIPTrackingPolicy(pToken);
    if (!aValue) return aValue.error();
    common::Println("IP tracking policy is " + *aValue);
  }
  return {};
}

}  // namespace

extern const Command sPolicyCommand = {
    .word = "policy",
    .description = "manage the security policy for the account",
    .declare = DeclareOptions<Options>,
    .run = cmdPolicy,
};

}  // namespace cmd
