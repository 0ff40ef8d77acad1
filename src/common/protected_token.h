// Password-protected access: the token status, a PPAT built for every
// request, the login step and extending a session.
#pragma once

#include <cstdint>
#include <string>

#include "common/configuration.h"
#include "common/error.h"
#include "common/http.h"
#include "common/management_token.h"
#include "common/members.h"

namespace common {

struct ToolVersion {
  std::string LatestVersion;
  std::string UpgradeMessage;
};

struct PPATStatus {
  bool PasswordSet = false;
  bool RequirePassword = false;
  std::string PublicKeyPEM;
  std::string PasswordSalt;
  ToolVersion Version;  // toolVersion, read apart from the table
  int64_t SoftExpiryTime = 0;
};

struct PPATClaims {
  std::string ManagementToken;
  std::string SaltedPasswordHashProof;
  std::string EndpointHash;
  std::string BodyHash;  // left out when empty
};

constexpr auto Members(const ToolVersion*) {
  return MemberTable("tool version", Field("latestVersion", &ToolVersion::LatestVersion),
                     Field("upgradeMessage", &ToolVersion::UpgradeMessage));
}

constexpr auto Members(const PPATStatus*) {
  return MemberTable("management token status", Field("passwordSet", &PPATStatus::PasswordSet),
                     Field("requirePassword", &PPATStatus::RequirePassword),
                     Field("publicKeyPEM", &PPATStatus::PublicKeyPEM),
                     Field("passwordSalt", &PPATStatus::PasswordSalt),
                     Field("softExpiryTime", &PPATStatus::SoftExpiryTime));
}

constexpr auto Members(const PPATClaims*) {
  return MemberTable("PPAT claims", Field("managementToken", &PPATClaims::ManagementToken),
                     Field("saltedPasswordHashProof", &PPATClaims::SaltedPasswordHashProof),
                     Field("endpointHash", &PPATClaims::EndpointHash),
                     Field("bodyHash", &PPATClaims::BodyHash, sOmitEmpty));
}

Result<PPATStatus> DecodePPATStatus(const std::string& pBody);
Result<PPATStatus> GetPPATStatus(const ManagementToken& pToken);
Result<PPATClaims> getPPATClaims(const PPATInfo& pInfo, const ManagementToken& pToken, const std::string& pVerb,
                                 const std::string& pPath, const Body& pBody);
std::string EncodePPATClaims(const PPATClaims& pClaims);
Result<std::string> getPPATForRequest(const PPATInfo& pInfo, const ManagementToken& pToken,
                                      const std::string& pVerb, const std::string& pPath, const Body& pBody);
Result<ToolVersion> PerformLoginIfRequired(Configuration& pConfig, const ManagementToken& pToken,
                                           bool pFromActiveRole);
Error ExtendSession(Configuration& pConfig, const ManagementToken& pToken);

// Asks for a new password twice. The error is "first password entry aborted",
// "password too short, minimum 6 characters required", "second password entry
// aborted" or "password entries differ"; pRetryable is set for the two a user
// may simply try again.
Result<std::string> ObtainNewPassword(bool* pRetryable);

// SHA-256 over the password's bytes followed by the salt text.
std::string SaltedPasswordHash(const std::string& pPassword, const std::string& pSalt);
// base64 of HMAC-SHA256(salted hash, public key PEM text).
std::string PasswordProof(const std::string& pSaltedHash, const std::string& pPublicKeyPEM);

}  // namespace common
