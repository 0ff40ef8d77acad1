// App Attest: the team that enables it, the authorization key for fraud
// lookups, the maximum fraud risk, the assertion period and the rate limit.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "common/error.h"
#include "common/json.h"
#include "common/management_token.h"
#include "common/members.h"

namespace appattest {

using common::Error;
using common::Result;

// The record as the service gives it (lower-case keys).
struct GetAAInfo {
  std::string TeamID;  // empty: App Attest is not enabled
  std::string KeyID;
  bool FraudLookupEnabled = false;
  int64_t FraudLookupLimit = 0;   // max risk
  uint64_t AssertionPeriod = 0;   // hours, 0: always
  uint64_t RateLimit = 0;         // per hour, 0: unlimited
  bool AllowInvalidCert = false;  // never shown, always carried over
  std::string AuthorizationError;
};

// The record as it is written (keys as the field names).
struct SetAAInfo {
  std::string TeamID;
  std::string KeyID;
  std::string PrivateKey;  // base64 of the key file; empty unless adding a key
  bool FraudLookupEnabled = false;
  int64_t FraudLookupLimit = 0;
  uint64_t AssertionPeriod = 0;
  uint64_t RateLimit = 0;
  bool AllowInvalidCert = false;
};

constexpr auto Members(const GetAAInfo*) {
  using common::Field;
  return common::MemberTable("AppAttest information", Field("teamID", &GetAAInfo::TeamID),
                             Field("keyID", &GetAAInfo::KeyID),
                             Field("fraudLookupEnabled", &GetAAInfo::FraudLookupEnabled),
                             Field("fraudLookupLimit", &GetAAInfo::FraudLookupLimit),
                             Field("assertionPeriod", &GetAAInfo::AssertionPeriod),
                             Field("rateLimit", &GetAAInfo::RateLimit),
                             Field("allowInvalidCert", &GetAAInfo::AllowInvalidCert),
                             Field("authorizationError", &GetAAInfo::AuthorizationError));
}

constexpr auto Members(const SetAAInfo*) {
  using common::Field;
  return common::MemberTable("AppAttest information", Field("TeamID", &SetAAInfo::TeamID),
                             Field("KeyID", &SetAAInfo::KeyID), Field("PrivateKey", &SetAAInfo::PrivateKey),
                             Field("FraudLookupEnabled", &SetAAInfo::FraudLookupEnabled),
                             Field("FraudLookupLimit", &SetAAInfo::FraudLookupLimit),
                             Field("AssertionPeriod", &SetAAInfo::AssertionPeriod),
                             Field("RateLimit", &SetAAInfo::RateLimit),
                             Field("AllowInvalidCert", &SetAAInfo::AllowInvalidCert));
}

inline Result<GetAAInfo> DecodeGetAAInfo(const nlohmann::json& pValue) {
  return common::DecodeRecord<GetAAInfo>(pValue);
}
inline common::ojson ToJSON(const SetAAInfo& pInfo) { return common::EncodeRecord(pInfo); }
// Every field of the same name; PrivateKey stays empty.
inline SetAAInfo CopyForWrite(const GetAAInfo& pInfo) { return common::CopyMembers<SetAAInfo>(pInfo); }

// Value texts of the setters; each fails with its own message.
Result<int64_t> ParseMaxRisk(const std::string& pValue);
Result<uint64_t> ParseAssertionPeriod(const std::string& pValue);
Result<uint64_t> ParseRateLimit(const std::string& pValue);

Result<GetAAInfo> getAppAttestInfo(const common::ManagementToken& pToken);
Error setAppAttestInfo(const common::ManagementToken& pToken, const SetAAInfo& pInfo);

Error AddTeamID(const common::ManagementToken& pToken, const std::string& pTeamID);
Error Remove(const common::ManagementToken& pToken);
Error AddAuthKey(const common::ManagementToken& pToken, const std::string& pPath);
Error RemoveAuthKey(const common::ManagementToken& pToken);
Error SetMaxRisk(const common::ManagementToken& pToken, const std::string& pValue);
Error SetAssertionPeriod(const common::ManagementToken& pToken, const std::string& pValue);
Error SetRateLimit(const common::ManagementToken& pToken, const std::string& pValue);
Error ShowAppAttest(const common::ManagementToken& pToken);

}  // namespace appattest
