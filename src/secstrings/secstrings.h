// Secure strings: named values the service releases only to passing apps.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/management_token.h"
#include "common/members.h"

namespace secstrings {

inline constexpr size_t sMaxKeyNameBytes = 64;
inline constexpr size_t sMaxEntries = 16;
inline constexpr size_t sMaxTotalBytes = 8192;

struct SecStringsInfo {
  bool IsEnabled = false;
  std::optional<std::map<std::string, std::string>> Predefined;  // nullopt: the service sent none
};

constexpr auto Members(const SecStringsInfo*) {
  using common::Field;
  return common::MemberTable("secure strings information", Field("isEnabled", &SecStringsInfo::IsEnabled),
                             Field("predefined", &SecStringsInfo::Predefined));
}

common::Result<SecStringsInfo> getSecStringsInfo(const common::ManagementToken& pToken);

common::Error SetEnablement(const common::ManagementToken& pToken, bool pEnabled);
common::Error AddKey(const common::ManagementToken& pToken, const std::string& pKey, const std::string& pValue);
common::Error RemoveKey(const common::ManagementToken& pToken, const std::string& pKey);
common::Error ShowSecStrings(const common::ManagementToken& pToken);

inline common::Result<SecStringsInfo> decodeSecStringsInfo(const nlohmann::json& pRecord) {
  return common::DecodeRecord<SecStringsInfo>(pRecord);
}
common::Result<std::string> encodeSecStringsInfo(const SecStringsInfo& pInfo);
// The entry set or replaced, then the limits on count and size.
common::Error addEntry(SecStringsInfo& pInfo, const std::string& pKey, const std::string& pValue);

}  // namespace secstrings
