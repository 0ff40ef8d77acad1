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

common::ojson ToJSON(const APIConfiguration& pConfig);
Result<APIConfiguration> DecodeAPIConfiguration(const nlohmann::json& pValue);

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
Result<DomainInfo> DecodeDomainInfo(std::string_view pText);

struct ManagedTrustRootsPolicy {
  bool UseManagedTrustRoots = false;  // useManagedTrustRoots
};
common::ojson ToJSON(const ManagedTrustRootsPolicy& pPolicy);
Result<ManagedTrustRootsPolicy> DecodeManagedTrustRootsPolicy(std::string_view pText);

struct PinTestURLSetting {
  std::string TestURL;  // testURL; empty: none set
};
common::ojson ToJSON(const PinTestURLSetting& pSetting);
Result<PinTestURLSetting> DecodePinTestURLSetting(std::string_view pText);


// 1 to 128 ASCII letters, digits, dots and hyphens.
bool IsValidDomainName(const std::string& pDomain);

// The service's view of a domain: GET /apis/type/<domain>/.
Result<DomainInfo> GetDomainInfo(const common::ManagementToken& pToken, const std::string& pDomain);

// A port typed by the user: 443, or 1024 to 65535.
Result<int> ParsePort(const std::string& pText);

// JSON member readers shared by the records of this subsystem: a member that
// is absent or null keeps its default; another type is an error.
namespace json {
Result<nlohmann::json> ParseObject(std::string_view pText, const std::string& pRecord);
Error String(const nlohmann::json& pObject, const char* pKey, std::string& pOut, const std::string& pRecord);
Error Bool(const nlohmann::json& pObject, const char* pKey, bool& pOut, const std::string& pRecord);
Error Int64(const nlohmann::json& pObject, const char* pKey, int64_t& pOut, const std::string& pRecord);
Error StringList(const nlohmann::json& pObject, const char* pKey, std::vector<std::string>& pOut,
                 const std::string& pRecord);
}  // namespace json

}  // namespace pin
