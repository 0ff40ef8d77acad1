// The API configuration of an account and the records around it, with their
// JSON forms, the domain name rule and the domain type query.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/http.h"
#include "common/json.h"
#include "common/management_token.h"
#include "common/members.h"

namespace pin {

using common::Error;
using common::Result;

struct APIConfiguration {
  std::string SecretType;         // secretType
  bool AllowWeb = false;          // allowWeb, left out when false
  std::string KID;                // kid, left out when empty
  std::string Algorithm;          // algorithm, always written
  std::vector<std::string> Pins;  // pins, always written ([] when none)
  int64_t MonitorPort = 0;        // monitorPort, left out when 0
};

constexpr auto Members(const APIConfiguration*) {
  using common::Field, common::sOmitEmpty;
  using C = APIConfiguration;
  return common::MemberTable("API configuration", Field("secretType", &C::SecretType),
                             Field("allowWeb", &C::AllowWeb, sOmitEmpty), Field("kid", &C::KID, sOmitEmpty),
                             Field("algorithm", &C::Algorithm), Field("pins", &C::Pins),
                             Field("monitorPort", &C::MonitorPort, sOmitEmpty));
}

inline common::ojson ToJSON(const APIConfiguration& pConfig) { return common::EncodeRecord(pConfig); }
inline Result<APIConfiguration> DecodeAPIConfiguration(const nlohmann::json& pValue) {
  return common::DecodeRecord<APIConfiguration>(pValue);
}

// Domain name to record; a domain whose stored value is JSON null has no
// record and is written back as null.
using APIConfigurationMap = std::map<std::string, std::optional<APIConfiguration>>;

common::ojson ToJSON(const APIConfigurationMap& pMap);
Result<APIConfigurationMap> DecodeAPIConfigurationMap(std::string_view pText);
std::string EncodeAPIConfigurationMap(const APIConfigurationMap& pMap, int pIndent = -1);

struct DomainInfo {
  std::string Type;       // type: "normal" or a restricted kind
  std::string Algorithm;  // algorithm
};
constexpr auto Members(const DomainInfo*) {
  return common::MemberTable("domain information", common::Field("type", &DomainInfo::Type),
                             common::Field("algorithm", &DomainInfo::Algorithm));
}
inline Result<DomainInfo> DecodeDomainInfo(std::string_view pText) {
  return common::DecodeRecordReply<DomainInfo>(pText);
}

struct ManagedTrustRootsPolicy {
  bool UseManagedTrustRoots = false;  // useManagedTrustRoots
};
constexpr auto Members(const ManagedTrustRootsPolicy*) {
  return common::MemberTable("managed trust roots policy",
                             common::Field("useManagedTrustRoots", &ManagedTrustRootsPolicy::UseManagedTrustRoots));
}
inline common::ojson ToJSON(const ManagedTrustRootsPolicy& pPolicy) { return common::EncodeRecord(pPolicy); }
inline Result<ManagedTrustRootsPolicy> DecodeManagedTrustRootsPolicy(std::string_view pText) {
  return common::DecodeRecordReply<ManagedTrustRootsPolicy>(pText);
}

struct PinTestURLSetting {
  std::string TestURL;  // testURL; empty: none set
};
constexpr auto Members(const PinTestURLSetting*) {
  return common::MemberTable("pinning test URL setting", common::Field("testURL", &PinTestURLSetting::TestURL));
}
inline common::ojson ToJSON(const PinTestURLSetting& pSetting) { return common::EncodeRecord(pSetting); }
inline Result<PinTestURLSetting> DecodePinTestURLSetting(std::string_view pText) {
  return common::DecodeRecordReply<PinTestURLSetting>(pText);
}

// 1 to 128 ASCII letters, digits, dots and hyphens.
bool IsValidDomainName(const std::string& pDomain);

// The service's view of a domain: GET /apis/type/<domain>/.
Result<DomainInfo> GetDomainInfo(const common::ManagementToken& pToken, const std::string& pDomain);

// A port typed by the user: 443, or 1024 to 65535.
Result<int> ParsePort(const std::string& pText);

}  // namespace pin
