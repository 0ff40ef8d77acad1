// The management tokens of an account's users: issuing access, automation
// tokens, listing, fetching a raw token, revocation and onboarding e-mails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/management_token.h"

namespace users {

// One entry of the account's token list.
struct managementToken {
  std::string ManagementToken;       // accessToken
  bool IsPasswordProtected = false;  // isPasswordProtected
};

common::Error AddToken(const common::ManagementToken& pToken, bool pIsAdmin, bool pIsDelegate, bool pIsPentest,
                       bool pIsAutomation, const std::string& pEmail, const std::string& pUserName,
                       const std::string& pExpireAfter, bool pNoPassword);
common::Error GetManagementToken(const common::ManagementToken& pToken, const std::string& pTokenID,
                                 const std::string& pPath);
common::Error RevokeToken(const common::ManagementToken& pToken, const std::string& pTokenID);
common::Error ListManagementTokens(const common::ManagementToken& pToken);
common::Error SendOnboardingTo(const common::ManagementToken& pToken, const std::string& pEmail);

// The whole text must be a lower-case address.
bool validEmailAddress(const std::string& pEmail);
// Years, days and hours only, in seconds; 0 when the text does not begin
// with one of them. The total may exceed 64 bits, hence the wide type.
__int128 parseDuration(const std::string& pText);
// "<email>, <user>, expires <time>"; empty for a support token. The time is
// pSoftExpiry when it is set and earlier than the token's own expiry.
common::Result<std::string> tokenDescription(const std::string& pTokenString, int64_t pSoftExpiry);
common::Result<std::vector<managementToken>> decodeManagementTokens(const std::string& pBody);

}  // namespace users
