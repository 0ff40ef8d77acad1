// Play Integrity: the Google service account credentials, the required
// verdicts, the app certificate check, the cloud project number, the rate
// limit and the recheck period.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/management_token.h"
#include "common/members.h"

namespace playintegrity {

using common::Error;
using common::Result;

// The record as the service gives it (lower-case keys).
struct GetPIInfo {
  std::string KeyID;  // empty: Play Integrity is not enabled
  uint64_t CloudProjectNumber = 0;
  bool CheckAppCert = false;
  std::vector<std::string> RequireVerdictsAppIntegrity;
  std::vector<std::string> RequireVerdictsDeviceIntegrity;
  uint64_t RateLimit = 0;      // per hour, 0: unlimited
  uint64_t RecheckPeriod = 0;  // hours, 0: never
  std::string AuthorizationError;
};

// The record as it is written (keys as the field names).
struct SetPIInfo {
  std::string KeyID;
  std::string CredentialsB64;  // base64 of the credentials file; empty unless adding them
  uint64_t CloudProjectNumber = 0;
  bool CheckAppCert = false;
  std::vector<std::string> RequireVerdictsAppIntegrity;  // empty is sent as null
  std::vector<std::string> RequireVerdictsDeviceIntegrity;
  uint64_t RateLimit = 0;
  uint64_t RecheckPeriod = 0;
};

// What the tool reads of a service account key file.
struct GoogleCredentials {
  std::string Type;          // type
  std::string PrivateKeyID;  // private_key_id
};

constexpr auto Members(const GetPIInfo*) {
  using common::Field;
  return common::MemberTable(
      "Play Integrity information", Field("keyID", &GetPIInfo::KeyID),
      Field("cloudProjectNumber", &GetPIInfo::CloudProjectNumber), Field("checkAppCert", &GetPIInfo::CheckAppCert),
      Field("requireVerdictsAppIntegrity", &GetPIInfo::RequireVerdictsAppIntegrity),
      Field("requireVerdictsDeviceIntegrity", &GetPIInfo::RequireVerdictsDeviceIntegrity),
      Field("rateLimit", &GetPIInfo::RateLimit), Field("recheckPeriod", &GetPIInfo::RecheckPeriod),
      Field("authorizationError", &GetPIInfo::AuthorizationError));
}

constexpr auto Members(const SetPIInfo*) {
  using common::Field;
  return common::MemberTable(
      "Play Integrity information", Field("KeyID", &SetPIInfo::KeyID),
      Field("CredentialsB64", &SetPIInfo::CredentialsB64),
      Field("CloudProjectNumber", &SetPIInfo::CloudProjectNumber), Field("CheckAppCert", &SetPIInfo::CheckAppCert),
      Field("RequireVerdictsAppIntegrity", &SetPIInfo::RequireVerdictsAppIntegrity, common::sNullWhenEmpty),
      Field("RequireVerdictsDeviceIntegrity", &SetPIInfo::RequireVerdictsDeviceIntegrity, common::sNullWhenEmpty),
      Field("RateLimit", &SetPIInfo::RateLimit), Field("RecheckPeriod", &SetPIInfo::RecheckPeriod));
}

constexpr auto Members(const GoogleCredentials*) {
  using common::Field;
  return common::MemberTable("credentials file", Field("type", &GoogleCredentials::Type),
                             Field("private_key_id", &GoogleCredentials::PrivateKeyID));
}

inline Result<GetPIInfo> DecodeGetPIInfo(const nlohmann::json& pValue) {
  return common::DecodeRecord<GetPIInfo>(pValue);
}
inline common::ojson ToJSON(const SetPIInfo& pInfo) { return common::EncodeRecord(pInfo); }
// Every field of the same name; CredentialsB64 stays empty.
inline SetPIInfo CopyForWrite(const GetPIInfo& pInfo) { return common::CopyMembers<SetPIInfo>(pInfo); }

// The credentials file checks: name, reading, JSON, type and key ID. Gives
// the credentials and the file as read.
struct CredentialsFile {
  GoogleCredentials Credentials;
  std::string Contents;
};
Result<CredentialsFile> ReadCredentialsFile(const std::string& pPath);

// Value texts of the setters; each fails with its own message.
Result<uint64_t> ParseCloudProjectNumber(const std::string& pValue);
Result<bool> ParseOnOff(const std::string& pValue);
std::vector<std::string> SplitVerdicts(const std::string& pValue);  // empty: no list
Result<uint64_t> ParseRateLimit(const std::string& pValue);
Result<uint64_t> ParseRecheckPeriod(const std::string& pValue);

Result<GetPIInfo> getPlayIntegrityInfo(const common::ManagementToken& pToken);
Error setPlayIntegrityInfo(const common::ManagementToken& pToken, const SetPIInfo& pInfo);

Error AddCredentials(const common::ManagementToken& pToken, const std::string& pPath);
Error Remove(const common::ManagementToken& pToken);
Error SetCloudProjectNumber(const common::ManagementToken& pToken, const std::string& pValue);
Error SetRequireAppCert(const common::ManagementToken& pToken, const std::string& pValue);
Error SetRequireAppIntegrity(const common::ManagementToken& pToken, const std::string& pValue);
Error SetRequireDeviceIntegrity(const common::ManagementToken& pToken, const std::string& pValue);
Error SetRateLimit(const common::ManagementToken& pToken, const std::string& pValue);
Error SetRecheckPeriod(const common::ManagementToken& pToken, const std::string& pValue);
Error ShowPlayIntegrity(const common::ManagementToken& pToken);

}  // namespace playintegrity
