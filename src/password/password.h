// Setting and clearing the password of a management token with an emailed
// reset code.
#pragma once

#include <string>

#include "common/error.h"
#include "common/management_token.h"
#include "common/members.h"
#include "common/protected_token.h"

namespace password {

common::Error SendCode(const common::ManagementToken& pToken);
common::Error SetWithCode(const common::ManagementToken& pToken, const std::string& pResetCode);
common::Error ClearWithCode(const common::ManagementToken& pToken, const std::string& pResetCode);
// pSaltedPasswordHash empty clears the password.
common::Error setPassword(const common::ManagementToken& pToken, const common::PPATStatus& pStatus,
                          const std::string& pResetCode, const std::string& pSaltedPasswordHash);

// The claims sent encrypted to POST /ppat/reset/; none clears the password.
struct ResetClaims {
  std::string SaltedPasswordHash;  // base64
};

constexpr auto Members(const ResetClaims*) {
  return common::MemberTable("reset claims", common::Field("saltedPasswordHash", &ResetClaims::SaltedPasswordHash,
                                                           common::sOmitEmpty));
}

// The 32-byte key of a reset code; URL-safe and unpadded forms accepted.
common::Result<std::string> DecodeResetCode(const std::string& pResetCode);

}  // namespace password
