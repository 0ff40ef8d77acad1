// SafetyNet: the account's Google API key.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "common/error.h"
#include "common/json.h"
#include "common/management_token.h"
#include "common/members.h"

namespace safetynet {

using common::Error;
using common::Result;

// Read and written with the same key.
struct SNInfo {
  std::string APIKey;  // empty when none is set
};

constexpr auto Members(const SNInfo*) {
  return common::MemberTable("SafetyNet information", common::Field("apiKey", &SNInfo::APIKey));
}

inline common::ojson ToJSON(const SNInfo& pInfo) { return common::EncodeRecord(pInfo); }

Error SetAPIKey(const common::ManagementToken& pToken, const std::string& pAPIKey);
Error RemoveAPIKey(const common::ManagementToken& pToken);
Error ShowAPIKey(const common::ManagementToken& pToken);

}  // namespace safetynet
