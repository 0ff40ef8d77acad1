// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/configuration.h"
#include "common/members_testing.h"
#include "common/protected_token.h"
#include "common/reply.h"

namespace common {
namespace {
namespace legacy {

// Reads members in a fixed order and returns the first member error. The table-driven decoder must
// report that same first error.
Result<PPATStatus> DecodePPATStatus(const std::string& pBody) {
  const std::string aRecord = "management token status";
  auto aParsed = DecodeReplyObject(pBody, aRecord);
  if (!aParsed) return aParsed.error();
  const auto& j = *aParsed;
  PPATStatus aStatus;
  if (auto e = member::Bool(j, "passwordSet", aStatus.PasswordSet, aRecord)) return e;
  if (auto e = member::Bool(j, "requirePassword", aStatus.RequirePassword, aRecord)) return e;
  if (auto e = member::String(j, "publicKeyPEM", aStatus.PublicKeyPEM, aRecord)) return e;
  if (auto e = member::String(j, "passwordSalt", aStatus.PasswordSalt, aRecord)) return e;
  if (auto e = member::Int64(j, "softExpiryTime", aStatus.SoftExpiryTime, aRecord)) return e;
  // toolVersion is read only when it is an object. A missing or non-object value leaves Version at
  // its defaults, with no error.
  if (const auto* v = member::Find(j, "toolVersion"); v && v->is_object()) {
    // Nested errors are named "<record>: toolVersion: <key>".
    if (auto e = member::String(*v, "latestVersion", aStatus.Version.LatestVersion, aRecord + ": toolVersion")) return e;
    if (auto e = member::String(*v, "upgradeMessage", aStatus.Version.UpgradeMessage, aRecord + ": toolVersion"))
      return e;
  }
  return aStatus;
}

// The keys are inserted in this order, so the encoded text carries this order.
std::string EncodePPATClaims(const PPATClaims& pClaims) {
  ojson j = ojson::object();
  j["managementToken"] = pClaims.ManagementToken;
  j["saltedPasswordHashProof"] = pClaims.SaltedPasswordHashProof;
  j["endpointHash"] = pClaims.EndpointHash;
  // bodyHash is left out entirely when empty.
  if (!pClaims.BodyHash.empty()) j["bodyHash"] = pClaims.BodyHash;
  return EncodeJSON(j);
}

// The configuration file layout: accounts under "iac" and password logins under "ppm", indented by
// two spaces.
std::string EncodeConfiguration(const Configuration& pConfig) {
  ojson aAccounts = ojson::object();
  for (const auto& [aID, aAccount] : pConfig.InitialisedAccounts) {
    ojson aRoles = ojson::object();
    for (const auto& [aRole, aToken] : aAccount.Roles) aRoles[aRole] = aToken;
    ojson aEntry = ojson::object();
    aEntry["atr"] = aRoles;
    // A zero support time and an empty support info are both omitted from an account entry.
    if (aAccount.SupportTime != 0) aEntry["st"] = aAccount.SupportTime;
    if (!aAccount.SupportInfo.empty()) aEntry["si"] = aAccount.SupportInfo;
    aAccounts[aID] = aEntry;
  }
  ojson aLogins = ojson::object();
  for (const auto& [aKey, aInfo] : pConfig.PasswordProtectionMap)
    aLogins[aKey] = ojson{{"pubk", aInfo.PublicKeyPEM}, {"sphp", aInfo.SaltedPasswordHashProof}};
  ojson aRoot = ojson::object();
  aRoot["iac"] = aAccounts;
  aRoot["ppm"] = aLogins;
  return EncodeJSON(aRoot, 2);
}
}  // namespace legacy

// Reduces either result to one comparable string. On failure this is the error text; on success it
// is the encoded dump of the record followed by that of its Version.
std::string statusOutcome(const Result<PPATStatus>& pResult) {
  if (!pResult) return "error: " + pResult.error().text();
  return EncodeJSON(testing::Dump(*pResult)) + EncodeJSON(testing::Dump(pResult->Version));
}

TEST(LegacyRecords, Common) {
  using namespace testing;
  // Each ToolVersion sample is placed into status sample 0 twice: once as is, and once with a bad
  // softExpiryTime.
  std::vector<nlohmann::json> aStatuses = Samples<PPATStatus>();
  for (const auto& v : Samples<ToolVersion>()) {
    auto s = SampleObject<PPATStatus>(0);
    s["toolVersion"] = v;
    aStatuses.push_back(s);
    // The bad softExpiryTime fails before toolVersion is read, so both decoders must report the
    // top-level member's error.
    s["softExpiryTime"] = "x";  // the members' errors come first
    aStatuses.push_back(s);
  }
  // Empty text, truncated JSON, an array and null cover the parse and not-an-object paths before
  // any member is read.
  std::vector<std::string> aBodies = {"", "{", "[]", "null"};
  for (const auto& s : aStatuses) aBodies.push_back(s.dump());
  for (const auto& b : aBodies)
    EXPECT_EQ(statusOutcome(DecodePPATStatus(b)), statusOutcome(legacy::DecodePPATStatus(b))) << b;

  std::vector<PPATClaims> aClaims = SampleRecords<PPATClaims>();
  // A claim with an empty BodyHash exercises the omitted bodyHash key.
  aClaims.push_back({"t", "p", "e", ""});
  for (const auto& c : aClaims) EXPECT_EQ(EncodePPATClaims(c), legacy::EncodePPATClaims(c));

  // The file's bytes, indentation included.
  for (const auto& c : SampleRecords<Configuration>())
    EXPECT_EQ(EncodeConfiguration(c), legacy::EncodeConfiguration(c)) << EncodeJSON(Dump(c));
}

}  // namespace
}  // namespace common
