// Giving this machine access to an account, or taking all access away.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/configuration.h"
#include "common/error.h"
#include "common/members.h"

namespace init {

// PUT /onboarding/: the account and, per step, the code's hash, the initial
// passwords or the recovery request.
struct OnboardingRequest {
  std::string AccountID, OnboardingCodeHash, InitialPasswordsJWE, EmailRecovery, RecoveryPIN;
};

struct DownloadedToken {
  std::string ManagementTokenString;
  bool RequirePassword = false;
  std::string PasswordSalt;
};

struct OnboardingResponse {
  std::string RecoveryPIN;
  std::vector<DownloadedToken> RequestedAccessTokens;
};

// The claims encrypted for the service: salted password hash by token key.
struct InitialPasswords {
  std::map<std::string, std::string> Passwords;
};

constexpr auto Members(const OnboardingRequest*) {
  using common::Field;
  using common::kOmitEmpty;
  using R = OnboardingRequest;
  return common::MemberTable("onboarding request", Field("accountID", &R::AccountID),
                             Field("onboardingCodeHash", &R::OnboardingCodeHash, kOmitEmpty),
                             Field("initialPasswordsJWE", &R::InitialPasswordsJWE, kOmitEmpty),
                             Field("emailRecovery", &R::EmailRecovery, kOmitEmpty),
                             Field("recoveryPIN", &R::RecoveryPIN, kOmitEmpty));
}
constexpr auto Members(const DownloadedToken*) {
  using common::Field;
  return common::MemberTable("downloaded token", Field("accessToken", &DownloadedToken::ManagementTokenString),
                             Field("requirePassword", &DownloadedToken::RequirePassword),
                             Field("passwordSalt", &DownloadedToken::PasswordSalt));
}
constexpr auto Members(const OnboardingResponse*) {
  using common::Field;
  return common::MemberTable("onboarding response", Field("recoveryPIN", &OnboardingResponse::RecoveryPIN),
                             Field("requestedAccessTokens", &OnboardingResponse::RequestedAccessTokens));
}
constexpr auto Members(const InitialPasswords*) {
  return common::MemberTable("initial passwords", common::Field("passwords", &InitialPasswords::Passwords));
}

inline std::string EncodeOnboardingRequest(const OnboardingRequest& pRequest) {
  return common::EncodeJSON(common::EncodeRecord(pRequest));
}
inline common::Result<OnboardingResponse> DecodeOnboardingResponse(const std::string& pBody) {
  return common::DecodeRecordReply<OnboardingResponse>(pBody);
}

// The service's initialisation host, used when no domain is given.
inline constexpr const char* sDefaultOnboardingBaseURL = "https://admin-init.tolvane.com";

std::string OnboardingURL(const std::string& pDomain);

// The forms of the command, as its usage lists them.
struct UsageForm {
  const char* form;
  const char* description;
};
inline constexpr UsageForm sUsageForms[] = {
    {"tolvane init <account-name> <onboarding-code> [<domain>]",
     "initialize access to an tolvane account given an onboarding code received by email"},
    {"tolvane init <account-name> <email> [<domain>]", "request a new onboarding code by email to recover access"},
    {"tolvane init <management-token-path>", "initialize access given a path to an existing management token"},
    {"tolvane init remove-all", "removes access to all accounts"},
};

common::Error ImportWithOnboardingCode(common::Configuration& pConfig, const std::string& pAccount,
                                       const std::string& pCode, const std::string& pDomain);
common::Error ImportFromFile(common::Configuration& pConfig, const std::string& pPath);
common::Error RecoveryRequest(const std::string& pAccount, const std::string& pEmail, const std::string& pDomain);
common::Error RemoveAll();
// pArgs as given to the program: pArgs[1] is "init".
common::Error cmdInit(common::Configuration& pConfig, const std::vector<std::string>& pArgs);

// Checks a typed recovery PIN: white space at both ends removed, six decimal
// digits (a leading '+' is accepted).
common::Result<std::string> CheckRecoveryPIN(const std::string& pLine);

}  // namespace init
