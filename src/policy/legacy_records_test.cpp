// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "policy/policy.h"

namespace policy {
namespace {
namespace legacy {
// Subject named in every error the hand-written security decoder returns.
const std::string sSecurityRecord = "security policy";

// Checks for an object, then reads the six strings in this order and, if present, publicFlags.
// Each flag must itself be an object with description and isReject. The first member that fails
// returns its error, so on bad input the order decides which message appears.
Result<SecurityPolicy> DecodeSecurityPolicy(const nlohmann::json& pValue) {
  if (auto e = common::ExpectObject(pValue, sSecurityRecord)) return e;
  SecurityPolicy p;
  if (auto e = common::member::String(pValue, "securityPolicy", p.SecurityRules, sSecurityRecord)) return e;
  if (auto e = common::member::String(pValue, "rejectionPolicy", p.RejectionPolicy, sSecurityRecord)) return e;
  if (auto e = common::member::String(pValue, "annotationPolicy", p.AnnotationPolicy, sSecurityRecord)) return e;
  if (auto e = common::member::String(pValue, "rulesDescription", p.RulesDescription, sSecurityRecord)) return e;
  if (auto e = common::member::String(pValue, "rejectionDescription", p.RejectionDescription, sSecurityRecord))
    return e;
  if (auto e = common::member::String(pValue, "annotationDescription", p.AnnotationDescription, sSecurityRecord))
    return e;
  // When publicFlags is absent, PublicFlags stays empty and no error is raised.
  if (const auto* aFlags = common::member::Find(pValue, "publicFlags")) {
    const std::string aWhat = sSecurityRecord + ": publicFlags";
    if (auto e = common::ExpectObject(*aFlags, aWhat)) return e;
    for (const auto& [aName, aInfo] : aFlags->items()) {
      // Errors for a flag name the record, the publicFlags member and an excerpt of the flag name,
      // in the form "security policy: publicFlags: <name>".
      const std::string aFlagWhat = aWhat + ": " + common::Excerpt(aName);
      if (auto e = common::ExpectObject(aInfo, aFlagWhat)) return e;
      PublicFlagInfo f;
      if (auto e = common::member::String(aInfo, "description", f.Description, aFlagWhat)) return e;
      if (auto e = common::member::Bool(aInfo, "isReject", f.IsReject, aFlagWhat)) return e;
      p.PublicFlags[aName] = std::move(f);
    }
  }
  return p;
}

// A null pointer writes customRejectFlags as null, and a vector, even an empty one, writes it as
// an array. The test compares the encoded text, so key order and spacing must match the
// table-driven encoder exactly.
std::string EncodeNewSecurityPolicy(const std::string& pRules, const std::string& pRejection,
                                    const std::string& pAnnotation,
                                    const std::vector<std::string>* pCustomRejectFlags) {
  common::ojson aBody;
  aBody["securityPolicy"] = pRules;
  aBody["rejectionPolicy"] = pRejection;
  aBody["annotationPolicy"] = pAnnotation;
  aBody["customRejectFlags"] = pCustomRejectFlags ? common::ojson(*pCustomRejectFlags) : common::ojson(nullptr);
  return common::EncodeJSON(aBody);
}

// The decoding and body of the old GetIPTrackingPolicy and SetIPTrackingPolicy.
Result<IPTrackingPolicy> DecodeIPTracking(const nlohmann::json& pRecord) {
  // Reads only ipTrackingPolicy. The object check is not repeated here because asRead makes it
  // before calling this.
  const std::string aSubject = "IP tracking policy";
  std::string aValue;
  if (auto e = common::member::String(pRecord, "ipTrackingPolicy", aValue, aSubject)) return e;
  return IPTrackingPolicy{aValue};
}
std::string EncodeIPTracking(const std::string& pValue) {
  common::ojson aBody;
  aBody["ipTrackingPolicy"] = pValue;
  return common::EncodeJSON(aBody);
}

// The decoding and body of the old ShowARCPolicy and SetARCPolicy.
Result<ARCPolicy> DecodeARC(const nlohmann::json& pRecord) {
  const std::string aSubject = "ARC policy";
  std::string aPolicy;
  std::vector<std::string> aFlags;
  if (auto e = common::member::String(pRecord, "arcPolicy", aPolicy, aSubject)) return e;
  if (auto e = common::member::StringList(pRecord, "arcEncodedFlags", aFlags, aSubject)) return e;
  return ARCPolicy{aPolicy, aFlags};
}
// Writes arcPolicy alone, since the table marks arcEncodedFlags as decode-only.
std::string EncodeARC(const std::string& pValue) {
  common::ojson aBody;
  aBody["arcPolicy"] = pValue;
  return common::EncodeJSON(aBody);
}
}  // namespace legacy

// As the settings are read: the reply must hold an object, then its members are decoded.
template <class T, class F>
auto asRead(std::string pRecord, F pDecode) {
  // Both sides of a comparison go through this wrapper. The sample is dumped to text and parsed
  // back by DecodeReplyObject under the given record name, and only an object reaches pDecode. An
  // error from that step is returned unchanged. Captures are by value, so the lambda stays valid
  // after asRead returns.
  return [=](const nlohmann::json& s) -> Result<T> {
    auto aRecord = common::DecodeReplyObject(s.dump(), pRecord);
    if (!aRecord) return aRecord.error();
    return pDecode(*aRecord);
  };
}

// Runs each hand-written codec beside its table-driven replacement over the sample records and
// expects equal results.
TEST(LegacyRecords, Policy) {
  using common::testing::ExpectSameDecoding;
  using common::testing::SampleRecords;
  ExpectSameDecoding<SecurityPolicy>(legacy::DecodeSecurityPolicy, DecodeSecurityPolicy);
  for (const auto& r : SampleRecords<NewSecurityPolicy>()) {
    // An empty optional becomes a null pointer, so both the named case (null) and the custom case
    // (list) are compared.
    const auto* aFlags = r.CustomRejectFlags ? &*r.CustomRejectFlags : nullptr;
    EXPECT_EQ(EncodeNewSecurityPolicy(r.SecurityRules, r.RejectionPolicy, r.AnnotationPolicy, aFlags),
              legacy::EncodeNewSecurityPolicy(r.SecurityRules, r.RejectionPolicy, r.AnnotationPolicy, aFlags));
  }

  // Both decoders share the asRead step, so any difference comes from member decoding alone.
  ExpectSameDecoding<IPTrackingPolicy>(
      asRead<IPTrackingPolicy>("IP tracking policy", legacy::DecodeIPTracking),
      asRead<IPTrackingPolicy>("IP tracking policy",
                               [](const nlohmann::json& j) { return common::DecodeRecord<IPTrackingPolicy>(j); }));
  // Only the policy string is encoded, and the two texts must agree byte for byte.
  for (const auto& r : SampleRecords<IPTrackingPolicy>())
    EXPECT_EQ(common::EncodeJSON(common::EncodeRecord(IPTrackingPolicy{r.Policy})), legacy::EncodeIPTracking(r.Policy));

  ExpectSameDecoding<ARCPolicy>(
      asRead<ARCPolicy>("ARC policy", legacy::DecodeARC),
      asRead<ARCPolicy>("ARC policy", [](const nlohmann::json& j) { return common::DecodeRecord<ARCPolicy>(j); }));
  // The flags read are never sent back.
  for (const auto& r : SampleRecords<ARCPolicy>())
    EXPECT_EQ(common::EncodeJSON(common::EncodeRecord(r)), legacy::EncodeARC(r.Policy));
}

}  // namespace
}  // namespace policy
