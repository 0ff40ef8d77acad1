// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "init/init.h"

namespace init {
namespace {
namespace legacy {

// Reference encoder for OnboardingRequest: accountID always, and each other member only when
// non-empty, in the member table's order.
std::string encode(const OnboardingRequest& r) {
  common::ojson j = common::ojson::object();
  j["accountID"] = r.AccountID;
  if (!r.OnboardingCodeHash.empty()) j["onboardingCodeHash"] = r.OnboardingCodeHash;
  if (!r.InitialPasswordsJWE.empty()) j["initialPasswordsJWE"] = r.InitialPasswordsJWE;
  if (!r.EmailRecovery.empty()) j["emailRecovery"] = r.EmailRecovery;
  if (!r.RecoveryPIN.empty()) j["recoveryPIN"] = r.RecoveryPIN;
  return common::EncodeJSON(j);
}

// Reference decoder: the body must be a JSON object, and recoveryPIN is an optional string.
// requestedAccessTokens, when present, must be an array of objects, each read for accessToken,
// requirePassword and passwordSalt.
common::Result<OnboardingResponse> decodeResponse(const std::string& pBody) {
  const std::string aRecord = "onboarding response";
  auto aParsed = common::DecodeReplyObject(pBody, aRecord);
  if (!aParsed) return aParsed.error();
  const auto& j = *aParsed;
  OnboardingResponse aResponse;
  if (auto e = common::member::String(j, "recoveryPIN", aResponse.RecoveryPIN, aRecord)) return e;
  // Without requestedAccessTokens the list stays empty.
  if (const auto* aTokens = common::member::Find(j, "requestedAccessTokens")) {
    if (auto e = common::ExpectArray(*aTokens, aRecord + ": requestedAccessTokens")) return e;
    // Errors inside an item name "onboarding response: requestedAccessTokens item", without its
    // index.
    const std::string aItem = aRecord + ": requestedAccessTokens item";
    for (const auto& t : *aTokens) {
      if (auto e = common::ExpectObject(t, aItem)) return e;
      DownloadedToken d;
      if (auto e = common::member::String(t, "accessToken", d.ManagementTokenString, aItem)) return e;
      if (auto e = common::member::Bool(t, "requirePassword", d.RequirePassword, aItem)) return e;
      if (auto e = common::member::String(t, "passwordSalt", d.PasswordSalt, aItem)) return e;
      aResponse.RequestedAccessTokens.push_back(d);
    }
  }
  return aResponse;
}

// The claims setInitialPasswords encrypted.
std::string passwordClaims(const std::map<std::string, std::string>& aPasswords) {
  // Reference claims text: an object whose only member, passwords, holds the map's pairs.
  common::ojson aMap = common::ojson::object();
  for (const auto& [k, v] : aPasswords) aMap[k] = v;
  common::ojson aClaims = common::ojson::object();
  aClaims["passwords"] = aMap;
  return common::EncodeJSON(aClaims);
}
}  // namespace legacy

TEST(LegacyRecords, Init) {
  using namespace common::testing;
  // Every sample request must encode to the same text; the record's dump is printed on a mismatch.
  for (const auto& r : SampleRecords<OnboardingRequest>())
    EXPECT_EQ(EncodeOnboardingRequest(r), legacy::encode(r)) << common::EncodeJSON(Dump(r));
  // The decoders are compared over the JSON values ExpectSameDecoding supplies, each serialised
  // before decoding.
  ExpectSameDecoding<OnboardingResponse>([](const nlohmann::json& s) { return legacy::decodeResponse(s.dump()); },
                                         [](const nlohmann::json& s) { return DecodeOnboardingResponse(s.dump()); });
  // Every sample InitialPasswords must encode like the reference claims.
  for (const auto& r : SampleRecords<InitialPasswords>())
    EXPECT_EQ(common::EncodeJSON(common::EncodeRecord(r)), legacy::passwordClaims(r.Passwords));
}

}  // namespace
}  // namespace init
