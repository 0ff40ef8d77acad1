// The custom JWT feature: on or off, and the key set key that signs.
#pragma once

#include <string>

#include "common/error.h"
#include "common/management_token.h"
#include "common/members.h"

namespace customjwt {

struct CustomJWTInfo {
  bool IsEnabled = false;
  std::string KeySetKID;  // empty: the account secret signs
};

constexpr auto Members(const CustomJWTInfo*) {
  using common::Field;
  return common::MemberTable("custom JWT information", Field("isEnabled", &CustomJWTInfo::IsEnabled),
                             Field("keySetKID", &CustomJWTInfo::KeySetKID));
}

common::Result<CustomJWTInfo> getCustomJWTInfo(const common::ManagementToken& pToken);

common::Error SetEnablement(const common::ManagementToken& pToken, bool pEnabled);
// The empty key ID clears it.
common::Error SetKeySetKID(const common::ManagementToken& pToken, const std::string& pKeyID);
common::Error ShowCustomJWTConfig(const common::ManagementToken& pToken);

}  // namespace customjwt
