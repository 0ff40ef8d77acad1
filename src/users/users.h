// The management tokens of an account's users: issuing access, automation
// tokens, listing, fetching a raw token, revocation and onboarding e-mails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/management_token.h"
#include "common/members.h"

namespace users {

// One entry of the account's token list, and the body of PUT /access-tokens/.
struct managementToken {
  std::string ManagementToken;
  bool IsPasswordProtected = false;
};

constexpr auto Members(const managementToken*) {
  using common::Field;
  return common::MemberTable("management tokens", Field("accessToken", &managementToken::ManagementToken),
                             Field("isPasswordProtected", &managementToken::IsPasswordProtected));
}

// The body of POST /access-tokens/.
struct newManagementToken {
  std::string UserEmail;
  std::string UserName;
  bool IsAdmin = false;
  bool IsDelegate = false;
  bool IsPentest = false;
  bool IsAutomation = false;
  int64_t ExpiryTime = 0;  // Unix seconds
  bool RequirePassword = false;
};

constexpr auto Members(const newManagementToken*) {
  using common::Field;
  using T = newManagementToken;
  return common::MemberTable("new management token", Field("userEmail", &T::UserEmail),
                             Field("userName", &T::UserName), Field("isAdmin", &T::IsAdmin),
                             Field("isDelegate", &T::IsDelegate), Field("isPentest", &T::IsPentest),
                             Field("isAutomation", &T::IsAutomation), Field("expiryTime", &T::ExpiryTime),
                             Field("requirePassword", &T::RequirePassword));
}

// The body of POST /access-tokens-resend/.
struct onboardingResend {
  std::string UserEmail;
};

constexpr auto Members(const onboardingResend*) {
  return common::MemberTable("onboarding resend", common::Field("userEmail", &onboardingResend::UserEmail));
}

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
__int128 parseDurationSeconds(const std::string& pText);
// "<email>, <user>, expires <time>"; empty for a support token. The time is
// pSoftExpiry when it is set and earlier than the token's own expiry.
common::Result<std::string> tokenDescription(const std::string& pTokenString, int64_t pSoftExpiry);
common::Result<std::vector<managementToken>> decodeManagementTokens(const std::string& pBody);

}  // namespace users
