/*
 * Gives this machine access to accounts by storing management tokens in the configuration, or
 * removes all of them. Tokens come either from the onboarding service or from a token file. The
 * onboarding service receives a PUT of an OnboardingRequest at OnboardingURL, with different
 * fields filled in for each step. A recovery request uses the same endpoint to ask for a new
 * onboarding email. Configuration changes go through common::UpdateConfiguration with a callback
 * that edits the configuration it is handed, and cmdInit chooses the step from the number and form
 * of the arguments.
 */
#include "init/init.h"

#include <openssl/sha.h>

#include <cctype>
#include <map>

#include "common/active_role.h"
#include "common/confirm.h"
#include "common/http.h"
#include "common/json.h"
#include "common/management_token.h"
#include "common/members.h"
#include "common/output.h"
#include "common/protected_token.h"
#include "platform/base64.h"
#include "platform/jose.h"
#include "platform/system.h"
#include "platform/terminal.h"

namespace init {

using common::Error;
using common::Fail;
using common::Println;

namespace {

// PUT /onboarding/: the account and, per step, the code's hash, the initial
// passwords or the recovery request.
struct OnboardingRequest {
  // Only AccountID is always encoded; the other four are left out when empty. The code exchange
  // therefore sends the code hash alone, the password step adds initialPasswordsJWE, and recovery
  // sends emailRecovery and recoveryPIN.
  std::string AccountID, OnboardingCodeHash, InitialPasswordsJWE, EmailRecovery, RecoveryPIN;
};

// One token from the onboarding reply, its JSON accessToken held as text; RequirePassword asks for
// an initial password, which is hashed with PasswordSalt.
struct DownloadedToken {
  std::string ManagementTokenString;
  bool RequirePassword = false;
  std::string PasswordSalt;
};

// An empty RequestedAccessTokens is treated as a rejected account or code.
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
  using common::sOmitEmpty;
  using R = OnboardingRequest;
  return common::MemberTable("onboarding request", Field("accountID", &R::AccountID),
                             Field("onboardingCodeHash", &R::OnboardingCodeHash, sOmitEmpty),
                             Field("initialPasswordsJWE", &R::InitialPasswordsJWE, sOmitEmpty),
                             Field("emailRecovery", &R::EmailRecovery, sOmitEmpty),
                             Field("recoveryPIN", &R::RecoveryPIN, sOmitEmpty));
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

std::string encodeOnboardingRequest(const OnboardingRequest& pRequest) {
  return common::EncodeJSON(common::EncodeRecord(pRequest));
}
common::Result<OnboardingResponse> decodeOnboardingResponse(const std::string& pBody) {
  return common::DecodeRecordReply<OnboardingResponse>(pBody);
}

// Returns the raw 32-byte digest as a binary string, not hex, so callers either base64 it or use
// it directly as key material.
std::string sha256(const std::string& pData) {
  unsigned char aDigest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(pData.data()), pData.size(), aDigest);
  return std::string(reinterpret_cast<char*>(aDigest), sizeof aDigest);
}

void showRoles(const common::Configuration& pConfig) { common::ShowRoleOptions(pConfig, "", false, common::Out()); }

// Builds one claim per token that needs a password and encrypts the claims with a key derived from
// the code and account. It sends them with the code hash in a second PUT to the same URL.
Error setInitialPasswords(const std::string& pURL, const std::string& pAccount, const std::string& pCode,
                          const std::vector<std::pair<std::string, std::string>>& pTokensAndSalts,
                          const std::string& pPassword) {
  InitialPasswords aClaims;
  for (const auto& [aToken, aSalt] : pTokensAndSalts) {
    // An empty salt aborts before anything is encrypted or sent.
    if (aSalt.empty()) return Fail("no password salt provided");
    aClaims.Passwords[common::TokenKey(aToken)] = platform::Base64Std(common::SaltedPasswordHash(pPassword, aSalt));
  }
  auto aJWE =
      platform::EncryptJWEA256GCMKW(common::EncodeJSON(common::EncodeRecord(aClaims)), sha256(pCode + pAccount));
  if (!aJWE) return Fail("cannot encrypt initial passwords: " + aJWE.error().text());
  OnboardingRequest aRequest;
  aRequest.AccountID = pAccount;
  aRequest.OnboardingCodeHash = platform::Base64Std(sha256(pCode));
  aRequest.InitialPasswordsJWE = *aJWE;
  auto r = common::PerformRawHTTPRequest("PUT", pURL, encodeOnboardingRequest(aRequest));
  if (r.error) return r.error;
  // Any non-200 status becomes its reason phrase; the reply body is not read.
  if (r.status != 200) return Fail("onboarding request error: " + common::ReasonPhrase(r.status));
  return {};
}

}  // namespace

std::string OnboardingURL(const std::string& pDomain) {
  if (pDomain.empty()) return std::string(sDefaultOnboardingBaseURL) + "/onboarding/";
  return "https://admin-" + pDomain + "/onboarding/";
}

Error ImportWithOnboardingCode(common::Configuration& pConfig, const std::string& pAccount, const std::string& pCode,
                               const std::string& pDomain) {
  std::string aURL = OnboardingURL(pDomain);
  OnboardingRequest aRequest;
  aRequest.AccountID = pAccount;
  aRequest.OnboardingCodeHash = platform::Base64Std(sha256(pCode));
  // The first PUT carries only the account and the base64 code hash; the reply is decoded for the
  // PIN and the token list.
  auto r = common::PerformRawHTTPRequest("PUT", aURL, encodeOnboardingRequest(aRequest));
  if (r.error) return r.error;
  if (r.status != 200) return Fail("onboarding request error: " + common::ReasonPhrase(r.status));
  auto aResponse = decodeOnboardingResponse(r.body);
  if (!aResponse) return aResponse.error();
  if (aResponse->RequestedAccessTokens.empty())
    return Fail("cannot initialize - account or onboarding code may be incorrect or has expired");

  std::vector<std::pair<std::string, std::string>> aNeedPassword;
  std::vector<common::ManagementToken> aTokens;
  // All tokens are decoded before the configuration is touched, so one bad token leaves the
  // configuration unchanged.
  for (const auto& d : aResponse->RequestedAccessTokens) {
    auto aToken = common::DecodeManagementToken(d.ManagementTokenString);
    if (!aToken) return aToken.error();
    aTokens.push_back(*aToken);
  }
  if (auto e = common::UpdateConfiguration(
          [&](common::Configuration& pFresh) -> Error {
            // aTokens was filled in reply order, so index i pairs each decoded token with its
            // reply entry.
            for (size_t i = 0; i < aTokens.size(); i++) {
              const auto& d = aResponse->RequestedAccessTokens[i];
              // AddManagementToken refusing a token only produces a warning, not an error, and
              // that token gets no password. Only tokens actually added that require a password go
              // into aNeedPassword.
              if (!common::AddManagementToken(pFresh, aTokens[i])) {
                common::Warn(aTokens[i].Role + " role for account " + aTokens[i].AccountID +
                             " was not initialized as one with a later expiry was already added");
              } else if (d.RequirePassword) {
                aNeedPassword.emplace_back(d.ManagementTokenString, d.PasswordSalt);
              }
            }
            return {};
          },
          &pConfig))
    return e;
  // The PIN is printed after the configuration update succeeded and before any password prompt.
  Println("IMPORTANT: your recovery PIN is " + aResponse->RecoveryPIN +
          " - make a note of this in case you ever need to recover your access");
  if (!aNeedPassword.empty()) {
    Println("please provide a password (6 characters or more) to protect access");
    std::string aPassword;
    // Retryable errors from ObtainNewPassword are shown with ", try again" and the prompt repeats.
    // Any other error returns, leaving the tokens already stored without passwords set.
    for (;;) {
      bool aRetryable = false;
      auto aEntered = common::ObtainNewPassword(&aRetryable);
      if (aEntered) {
        aPassword = *aEntered;
        break;
      }
      if (!aRetryable) return aEntered.error();
      Println(aEntered.error().text() + ", try again");
    }
    // One password serves every token that needs one.
    if (auto e = setInitialPasswords(aURL, pAccount, pCode, aNeedPassword, aPassword)) return e;
  }
  Println("tolvane access has been initialized");
  showRoles(pConfig);
  return {};
}

Error ImportFromFile(common::Configuration& pConfig, const std::string& pPath) {
  auto aData = platform::ReadWholeFile(pPath);
  if (!aData) return aData.error();
  std::string aText;
  // Newlines and spaces are dropped so a wrapped or padded token still decodes, e.g. "ab\ncd \n"
  // becomes "abcd"; tabs and carriage returns are kept.
  for (char c : *aData)
    if (c != '\n' && c != ' ') aText += c;
  auto aToken = common::DecodeManagementToken(aText);
  if (!aToken) return aToken.error();
  if (auto e = common::UpdateConfiguration(
          [&](common::Configuration& pFresh) -> Error {
            // Unlike the onboarding path, a refused token here is an error, returned from the
            // callback.
            if (!common::AddManagementToken(pFresh, *aToken))
              return Fail("management token not imported as a longer lived one with the same role has already been "
                          "initialized");
            return {};
          },
          &pConfig))
    return e;
  Println("imported management token " + aToken->TokenID + " for account " + aToken->AccountID);
  showRoles(pConfig);
  return {};
}

common::Result<std::string> CheckRecoveryPIN(const std::string& pLine) {
  // Trims white space at both ends, e.g. " 012345\n" becomes "012345".
  size_t b = 0, e = pLine.size();
  while (b < e && std::isspace((unsigned char)pLine[b])) b++;
  while (e > b && std::isspace((unsigned char)pLine[e - 1])) e--;
  std::string aPIN = pLine.substr(b, e - b);
  // The length check counts a leading '+', which the digit loop below then skips.
  if (aPIN.size() != 6) return Fail("recovery PIN needs to be 6 digits");
  size_t i = aPIN[0] == '+' ? 1 : 0;
  for (; i < aPIN.size(); i++)
    if (!std::isdigit((unsigned char)aPIN[i])) return Fail("PIN must be numeric");
  if (aPIN == "+") return Fail("PIN must be numeric");
  return aPIN;
}

Error RecoveryRequest(const std::string& pAccount, const std::string& pEmail, const std::string& pDomain) {
  Println("you must provide the recovery PIN that you were given when you first initialized Tolvane access for this "
          "account");
  common::Out() << "enter PIN and return: " << std::flush;
  auto aLine = platform::ReadLine();
  // A line with no trailing newline, such as input that ended before return, counts as aborted.
  if (!aLine || aLine->empty() || aLine->back() != '\n') return Fail("PIN entry aborted");
  auto aPIN = CheckRecoveryPIN(*aLine);
  if (!aPIN) return aPIN.error();
  OnboardingRequest aRequest;
  aRequest.AccountID = pAccount;
  aRequest.EmailRecovery = pEmail;
  aRequest.RecoveryPIN = *aPIN;
  // The recovery request carries the account, email and PIN but no code hash.
  auto r = common::PerformRawHTTPRequest("PUT", OnboardingURL(pDomain), encodeOnboardingRequest(aRequest));
  if (r.error) return r.error;
  if (r.status != 200) return Fail("recovery request error: " + common::ReasonPhrase(r.status));
  // The same message follows any 200 reply.
  Println("onboarding email for account " + pAccount + " to " + pEmail +
          " will be sent if this combination is valid (wait 5 minutes before retrying)");
  return {};
}

Error RemoveAll() {
  if (auto e = common::Confirm(nullptr,
                               {"WARNING: this will remove access to ALL Tolvane accounts for this machine",
                                "WARNING: you will only be able to recover access if you have an unexpired onboarding "
                                "email or have recorded your recovery PIN"},
                               "remove-all operation aborted"))
    return e;
  // The whole stored configuration is replaced by a default-constructed Configuration, after the
  // confirmation.
  if (auto e = common::UpdateConfiguration([](common::Configuration& pFresh) -> Error {
        pFresh = common::Configuration{};
        return {};
      }))
    return e;
  Println("all roles have been removed");
  return {};
}

Error cmdInit(common::Configuration& pConfig, const std::vector<std::string>& pArgs) {
  // Drops the program name and "init"; with fewer than two arguments, a is empty and usage is
  // printed.
  std::vector<std::string> a(pArgs.begin() + (pArgs.size() >= 2 ? 2 : (long)pArgs.size()), pArgs.end());
  if (a.size() == 1) {
    // With one argument, the literal remove-all is taken as the command, and anything else as a
    // token file path.
    if (a[0] == "remove-all") return RemoveAll();
    return ImportFromFile(pConfig, a[0]);
  }
  if (a.size() == 2 || a.size() == 3) {
    std::string aDomain = a.size() == 3 ? a[2] : "";
    // A second argument containing '@' is taken as an email, so it selects recovery instead of an
    // onboarding code.
    if (a[1].find('@') != std::string::npos) return RecoveryRequest(a[0], a[1], aDomain);
    return ImportWithOnboardingCode(pConfig, a[0], a[1], aDomain);
  }
  // Any other argument count prints the usage forms and returns no error.
  for (const auto& f : sUsageForms) {
    Println(std::string("  ") + f.form);
    Println(std::string("          ") + f.description);
  }
  return {};
}

}  // namespace init
