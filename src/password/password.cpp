/*
 * Sets or clears the role's password with a reset code sent by e-mail. SendCode asks the service
 * to e-mail the code. SetWithCode and ClearWithCode first read the PPAT status, then call
 * setPassword with the code and either a base64 salted hash of a newly typed password or an empty
 * string. setPassword decodes the code into a 32-byte key, encrypts the claims as a JWE under it,
 * and posts the result to /ppat/reset/.
 */
#include "password/password.h"

#include "common/confirm.h"
#include "common/http.h"
#include "common/json.h"
#include "common/output.h"
#include "platform/base64.h"
#include "platform/jose.h"

namespace password {

using common::Fail;

common::Error SendCode(const common::ManagementToken& pToken) {
  auto r = common::PerformHTTPRequest(pToken, "", false, "POST", "/ppat/request/", nullptr, std::nullopt);
  if (r.error) return r.error;
  // 429 is the service refusing a repeat request too soon, and the user is told to wait.
  if (r.status == 429) return Fail("password reset code cannot be sent yet, please retry in one minute");
  if (r.status != 200) return Fail("could not make reset code request, error: " + common::ReasonPhrase(r.status));
  common::Println("password reset code for " + pToken.Role + " role in account " + pToken.AccountID + " sent to " +
                  pToken.UserEmail);
  common::Println("use the command \"tolvane password -setWithCode <emailed-code>\" to set the password");
  return {};
}

common::Error SetWithCode(const common::ManagementToken& pToken, const std::string& pResetCode) {
  auto aStatus = common::GetPPATStatus(pToken);
  if (!aStatus) return aStatus.error();
  // The salt comes from the service and is required to hash the new password.
  if (aStatus->PasswordSalt.empty()) return Fail("no password salt available");
  common::Println("setting password for " + pToken.Role + " role in account " + pToken.AccountID);
  bool aRetryable = false;
  auto aPassword = common::ObtainNewPassword(&aRetryable);
  if (!aPassword) {
    // This exact error text gets "try again" appended; every other failure is returned unchanged.
    if (aPassword.error().text() == "password entries differ") return Fail("password entries differ, try again");
    return aPassword.error();
  }
  std::string aHash = platform::Base64Std(common::SaltedPasswordHash(*aPassword, aStatus->PasswordSalt));
  return setPassword(pToken, *aStatus, pResetCode, aHash);
}

common::Error ClearWithCode(const common::ManagementToken& pToken, const std::string& pResetCode) {
  auto aStatus = common::GetPPATStatus(pToken);
  if (!aStatus) return aStatus.error();
  // The status is read before the user confirms, so a failed read never asks.
  if (auto e = common::Confirm(&pToken, {"WARNING: we recommend that you protect your access using passwords"},
                               "clearing password aborted"))
    return e;
  return setPassword(pToken, *aStatus, pResetCode, "");
}

common::Result<std::string> DecodeResetCode(const std::string& pResetCode) {
  size_t aBad = 0;
  // On failure aBad holds the input byte offset reported in the message.
  auto aKey = platform::DecodeBase64Lenient(pResetCode, &aBad);
  if (!aKey) return Fail("reset code is invalid: illegal base64 data at input byte " + std::to_string(aBad));
  // A256GCMKW key wrapping needs a 256-bit key, so the decoded code must be exactly 32 bytes.
  if (aKey->size() != 32) return Fail("reset code is of invalid length");
  return *aKey;
}

common::Error setPassword(const common::ManagementToken& pToken, const common::PPATStatus& pStatus,
                          const std::string& pResetCode, const std::string& pSaltedPasswordHash) {
  // An empty public key PEM in the status is reported as having no active session.
  if (pStatus.PublicKeyPEM.empty()) return Fail("cannot set password as there is no active session");
  auto aKey = DecodeResetCode(pResetCode);
  if (!aKey) return aKey.error();
  // With an empty hash, the claims encode without saltedPasswordHash, and that is how
  // ClearWithCode clears the password.
  const ResetClaims aClaims{pSaltedPasswordHash};
  auto aJWE = platform::EncryptJWEA256GCMKW(common::EncodeJSON(common::EncodeRecord(aClaims)), *aKey);
  if (!aJWE) return Fail("cannot encrypt set password: " + aJWE.error().text());
  auto r = common::PerformHTTPRequest(pToken, "", false, "POST", "/ppat/reset/", nullptr, *aJWE);
  if (r.error) return r.error;
  // A 400 is read as an expired or wrong reset code.
  if (r.status == 400) return Fail("cannot change password, reset code may have expired");
  if (r.status != 200) return Fail("cannot change password, error: " + common::ReasonPhrase(r.status));
  if (pSaltedPasswordHash.empty())
    common::Println("password cleared for " + pToken.Role + " role in account " + pToken.AccountID);
  else
    common::Println("new password set for " + pToken.Role + " role in account " + pToken.AccountID);
  return {};
}

}  // namespace password
