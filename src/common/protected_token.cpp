/*
 * Handles password protection for management tokens through PPATs. PerformLoginIfRequired asks the
 * service for the PPAT status and prompts for the password when one is set and no proof is stored
 * for this token's key under the same public key. The proof is the base64 HMAC-SHA256 of the
 * public key's PEM text, keyed by SHA-256 of password plus salt. It is checked against
 * /verify-access/ before being saved in the configuration's PasswordProtectionMap.
 * getPPATForRequest puts the token, proof and hashes of the endpoint and body into claims, encodes
 * them as JSON and encrypts them as a JWE with RSA-OAEP to the key in the first PEM block.
 * ExtendSession asks for a new session only while the stored proof's key still matches the
 * service's.
 */
#include "common/protected_token.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include "common/json.h"
#include "common/output.h"
#include "common/reply.h"
#include "platform/base64.h"
#include "platform/jose.h"
#include "platform/terminal.h"

namespace common {
namespace {

// Returns the raw 32-byte digest, not hex: callers base64 it or use it as an HMAC key.
std::string sha256(std::string_view pData) {
  unsigned char aDigest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(pData.data()), pData.size(), aDigest);
  return std::string(reinterpret_cast<char*>(aDigest), sizeof aDigest);
}

// The bytes of the first PEM block, whatever its label.
std::optional<std::string> firstPEMBlock(const std::string& pPEM) {
  // The memory BIO reads pPEM in place and is freed before return, along with the three buffers
  // PEM_read_bio allocated.
  BIO* aBio = BIO_new_mem_buf(pPEM.data(), (int)pPEM.size());
  char* aName = nullptr;
  char* aHeader = nullptr;
  unsigned char* aData = nullptr;
  long aLen = 0;
  std::optional<std::string> aOut;
  // Only the first block's bytes are kept; its label and headers are dropped.
  if (PEM_read_bio(aBio, &aName, &aHeader, &aData, &aLen) == 1) aOut = std::string((char*)aData, (size_t)aLen);
  OPENSSL_free(aName);
  OPENSSL_free(aHeader);
  OPENSSL_free(aData);
  BIO_free(aBio);
  return aOut;
}

}  // namespace

// *pRetryable is true only for a short password or mismatched entries, where asking again may
// help; aborted entries leave it false.
Result<std::string> ObtainNewPassword(bool* pRetryable) {
  *pRetryable = false;
  Out() << "enter password:" << std::flush;
  auto aFirst = platform::ReadPassword();
  Println("");
  if (!aFirst) return Fail("first password entry aborted");
  // Length is counted in bytes, so a 5-byte entry is refused as retryable.
  if (aFirst->size() < 6) {
    *pRetryable = true;
    return Fail("password too short, minimum 6 characters required");
  }
  Out() << "confirm password:" << std::flush;
  auto aSecond = platform::ReadPassword();
  Println("");
  if (!aSecond) return Fail("second password entry aborted");
  if (*aFirst != *aSecond) {
    *pRetryable = true;
    return Fail("password entries differ");
  }
  return *aFirst;
}

std::string SaltedPasswordHash(const std::string& pPassword, const std::string& pSalt) {
  // The salt is appended after the password, and the digest stays raw.
  return sha256(pPassword + pSalt);
}

std::string PasswordProof(const std::string& pSaltedHash, const std::string& pPublicKeyPEM) {
  unsigned char aMac[EVP_MAX_MD_SIZE];
  unsigned int aLen = 0;
  // The salted hash is the key and the PEM text the message, so the proof depends on both. A new
  // service key needs a new proof, which is why stored and current PEMs are compared.
  HMAC(EVP_sha256(), pSaltedHash.data(), (int)pSaltedHash.size(),
       reinterpret_cast<const unsigned char*>(pPublicKeyPEM.data()), pPublicKeyPEM.size(), aMac, &aLen);
  return platform::Base64Std(std::string_view(reinterpret_cast<char*>(aMac), aLen));
}

Result<PPATStatus> DecodePPATStatus(const std::string& pBody) {
  const std::string aRecord(TableOf<PPATStatus>().record);
  auto aParsed = DecodeReplyObject(pBody, aRecord);
  if (!aParsed) return aParsed.error();
  auto aStatus = DecodeRecord<PPATStatus>(*aParsed, aRecord);
  if (!aStatus) return aStatus;
  // A toolVersion that is not an object is ignored rather than refused.
  if (const auto* v = member::Find(*aParsed, "toolVersion"); v && v->is_object())
    if (auto e = DecodeInto(*v, aStatus->Version, MemberWhat(aRecord, "toolVersion"))) return e;
  return aStatus;
}

Result<PPATStatus> GetPPATStatus(const ManagementToken& pToken) {
  // Sent with an empty PPAT argument, since this status decides whether a PPAT is needed.
  HTTPResponse r = PerformHTTPRequest(pToken, "", false, "GET", "/ppat/status/", nullptr, std::nullopt);
  if (r.error) return r.error;
  if (r.status == 403) return Fail("error: Forbidden, account access may be expired or revoked");
  if (r.status != 200)
    return Fail("error: " + ReasonPhrase(r.status) + ", while getting management token status");
  return DecodePPATStatus(r.body);
}

Result<PPATClaims> getPPATClaims(const PPATInfo& pInfo, const ManagementToken& pToken, const std::string& pVerb,
                                 const std::string& pPath, const Body& pBody) {
  PPATClaims aClaims;
  aClaims.ManagementToken = pToken.TokenString;
  aClaims.SaltedPasswordHashProof = pInfo.SaltedPasswordHashProof;
  // The endpoint hash covers verb, space and path, e.g. "GET /verify-access/". A body hash is
  // added only when pBody holds a value.
  aClaims.EndpointHash = platform::Base64Std(sha256(pVerb + " " + pPath));
  if (pBody) aClaims.BodyHash = platform::Base64Std(sha256(*pBody));
  return aClaims;
}

std::string EncodePPATClaims(const PPATClaims& pClaims) { return EncodeJSON(EncodeRecord(pClaims)); }

Result<std::string> getPPATForRequest(const PPATInfo& pInfo, const ManagementToken& pToken,
                                      const std::string& pVerb, const std::string& pPath, const Body& pBody) {
  auto aClaims = getPPATClaims(pInfo, pToken, pVerb, pPath, pBody);
  if (!aClaims) return Fail("cannot get PPAT claims: " + aClaims.error().text());
  auto aDER = firstPEMBlock(pInfo.PublicKeyPEM);
  if (!aDER) return Fail("cannot decode PPAT public key PEM");
  // The DER bytes must parse as a PKCS#1 RSA public key before encryption is tried, so a wrong key
  // gives a parse error.
  if (auto e = platform::CheckRSAPublicKeyPKCS1(*aDER)) return Fail("cannot parse PPAT public key: " + e.text());
  auto aJWE = platform::EncryptJWERSAOAEP(EncodePPATClaims(*aClaims), *aDER, TokenKey(pToken.TokenString));
  if (!aJWE) return Fail("cannot encrypt PPAT: " + aJWE.error().text());
  return *aJWE;
}

Result<ToolVersion> PerformLoginIfRequired(Configuration& pConfig, const ManagementToken& pToken,
                                           bool pFromActiveRole) {
  auto aStatus = GetPPATStatus(pToken);
  if (!aStatus) return aStatus.error();
  // A role that needs a password but has none set stops here, before any stored proof is
  // consulted.
  if (aStatus->RequirePassword)
    return Fail(
        "first use of role requiring a password to be set, obtain a reset code by email using \"tolvane password "
        "-sendCode\"");
  std::string aKey = TokenKey(pToken.TokenString);
  auto aStored = pConfig.PasswordProtectionMap.find(aKey);
  bool aHaveStored = aStored != pConfig.PasswordProtectionMap.end();
  if (aStatus->PasswordSet) {
    if (aStatus->PublicKeyPEM.empty()) return Fail("no public key provided for password protected management token");
    // Login is needed when no proof is stored for this token's key, or the service's public key
    // differs from the one the proof was made for.
    bool aNeedLogin = !aHaveStored || aStored->second.PublicKeyPEM != aStatus->PublicKeyPEM;
    if (aNeedLogin) {
      if (pFromActiveRole) {
        Println("active role is " + pToken.Role + " in account " + pToken.AccountID);
        if (pToken.IsAdmin && !pToken.IsSupport) Println("WARNING: consider whether you can switch to a lower privilege role");
      }
      Out() << "enter password:" << std::flush;
      auto aPassword = platform::ReadPassword();
      Println("");
      if (!aPassword) return Fail("login password entry aborted");
      PPATInfo aCandidate;
      aCandidate.PublicKeyPEM = aStatus->PublicKeyPEM;
      aCandidate.SaltedPasswordHashProof =
          PasswordProof(SaltedPasswordHash(*aPassword, aStatus->PasswordSalt), aStatus->PublicKeyPEM);
      // The candidate proof is tried on /verify-access/ first and saved only on status 200; 403
      // means the password was wrong.
      auto aPPAT = getPPATForRequest(aCandidate, pToken, "GET", "/verify-access/", std::nullopt);
      if (!aPPAT) return aPPAT.error();
      HTTPResponse r = PerformHTTPRequest(pToken, *aPPAT, true, "GET", "/verify-access/", nullptr, std::nullopt);
      if (r.error) return r.error;
      if (r.status == 403) return Fail("password incorrect, please try again (or perform a password reset)");
      if (r.status != 200) return Fail("could not verify password, error: " + ReasonPhrase(r.status));
      if (auto e = UpdateConfiguration(
              [&](Configuration& pFresh) -> Error {
                // Only this entry changes, and the rest of the configuration comes from pFresh as
                // UpdateConfiguration supplies it.
                pFresh.PasswordProtectionMap[aKey] = aCandidate;
                return {};
              },
              &pConfig))
        return Fail("cannot save configuration file: " + e.text());
    }
  } else if (aHaveStored) {
    if (auto e = UpdateConfiguration(
            [&](Configuration& pFresh) -> Error {
              pFresh.PasswordProtectionMap.erase(aKey);
              return {};
            },
            &pConfig))
      return Fail("cannot save configuration file: " + e.text());
  }
  // On success the caller receives the tool version decoded from toolVersion in the status.
  return aStatus->Version;
}

Error ExtendSession(Configuration& pConfig, const ManagementToken& pToken) {
  auto aStored = pConfig.PasswordProtectionMap.find(TokenKey(pToken.TokenString));
  // With no stored proof there is no session to extend, and no error is returned.
  if (aStored == pConfig.PasswordProtectionMap.end()) return {};
  auto aStatus = GetPPATStatus(pToken);
  if (!aStatus) return aStatus.error();
  // When the service's key has changed, the stored proof no longer matches; nothing is sent, and
  // the next login replaces it.
  if (aStored->second.PublicKeyPEM != aStatus->PublicKeyPEM) return {};
  HTTPResponse r = DoHTTPRequestWithHeaders(pToken, "POST", true, "/ppat/new-session/", nullptr, std::nullopt);
  if (r.error) return r.error;
  if (r.status != 200) return Fail("could not extend session, error: " + ReasonPhrase(r.status));
  return {};
}

}  // namespace common
