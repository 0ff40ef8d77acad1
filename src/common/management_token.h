// The decoded management token: account, user, role flags, service URL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

struct ManagementToken {
  std::string TokenString;
  int64_t ExpiryTime = 0;
  std::string AccountID;
  std::string UserName;
  std::string UserEmail;
  bool IsAdmin = false;
  bool IsDelegate = false;
  bool IsPentest = false;
  bool IsAutomation = false;
  bool IsSupport = false;
  std::string URL;
  std::string Role;
  std::string TokenID;

  // Admins and delegates may change the account's attestation settings.
  bool CanChange() const { return IsAdmin || IsDelegate; }
};

Result<ManagementToken> DecodeManagementToken(std::string_view pTokenString);
std::string GetManagementTokenRole(std::string_view pTokenString);
std::string GetManagementTokenID(std::string_view pTokenString);

// Role name from role letters.
std::string RoleFromLetters(std::string_view pRoles);

}  // namespace common
