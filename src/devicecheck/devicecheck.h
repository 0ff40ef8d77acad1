// DeviceCheck: the team, authorization key, information expiry, bit
// availability and Apple endpoint, set and removed whole.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "common/error.h"
#include "common/json.h"
#include "common/management_token.h"
#include "common/members.h"

namespace devicecheck {

using common::Error;
using common::Result;

// The record as the service gives it (lower-case keys).
struct GetDCInfo {
  std::string TeamID;  // empty: no DeviceCheck configuration
  std::string KeyID;
  int64_t ExpiryMonths = 0;
  std::string BitAvailability;  // none, bit0, bit1 or both
  bool UseDevEndpoint = false;
  std::string AuthorizationError;
};

// The record as it is written (keys as the field names).
struct SetDCInfo {
  std::string TeamID;
  std::string KeyID;
  std::string PrivateKey;  // base64 of the key file
  int64_t ExpiryMonths = 0;
  std::string BitAvailability;
  bool UseDevEndpoint = false;
};

constexpr auto Members(const GetDCInfo*) {
  using common::Field;
  return common::MemberTable("DeviceCheck information", Field("teamID", &GetDCInfo::TeamID),
                             Field("keyID", &GetDCInfo::KeyID), Field("expiryMonths", &GetDCInfo::ExpiryMonths),
                             Field("bitAvailability", &GetDCInfo::BitAvailability),
                             Field("useDevEndpoint", &GetDCInfo::UseDevEndpoint),
                             Field("authorizationError", &GetDCInfo::AuthorizationError));
}

constexpr auto Members(const SetDCInfo*) {
  using common::Field;
  return common::MemberTable("DeviceCheck information", Field("TeamID", &SetDCInfo::TeamID),
                             Field("KeyID", &SetDCInfo::KeyID), Field("PrivateKey", &SetDCInfo::PrivateKey),
                             Field("ExpiryMonths", &SetDCInfo::ExpiryMonths),
                             Field("BitAvailability", &SetDCInfo::BitAvailability),
                             Field("UseDevEndpoint", &SetDCInfo::UseDevEndpoint));
}

inline Result<GetDCInfo> DecodeGetDCInfo(const nlohmann::json& pValue) {
  return common::DecodeRecord<GetDCInfo>(pValue);
}
inline common::ojson ToJSON(const SetDCInfo& pInfo) { return common::EncodeRecord(pInfo); }

// The bit availability option: "none" when not given.
Result<std::string> ParseBitAvailability(const std::string& pValue);
// The expiry option as "<months>m": 12 when not given.
Result<int64_t> ParseExpiryMonths(const std::string& pValue);

Error AddKey(const common::ManagementToken& pToken, const std::string& pTeamID, const std::string& pPath,
             int64_t pExpiryMonths, bool pDevelopment, const std::string& pBitAvailability);
Error RemoveKey(const common::ManagementToken& pToken);
Error ShowKey(const common::ManagementToken& pToken);

}  // namespace devicecheck
