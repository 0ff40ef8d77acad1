/*
 * Runs the account secret, key ID and message signing key commands against the management HTTP API
 * and prints or writes their results. getTokenSecretBase64 is the shared first step: it checks the
 * admin role, fetches and decodes the token secret and, for JWE, replaces it with the base64 of
 * its SHA-256. GetTolvaneTokenSecret prints that text in one of three forms, while getJWKInfo adds
 * the key ID from /keyid/ and GetJWK or GetJWKS save the resulting JWK through writeKeyFile. The
 * commands that change state check the admin role and then ask for confirmation before they send
 * their request. Failures come back as Error values rather than being printed.
 */
#include "secret/secret.h"

#include <openssl/sha.h>

#include "common/confirm.h"
#include "common/http.h"
#include "common/output.h"
#include "platform/base64.h"
#include "platform/replace_file.h"

namespace secret {
namespace {

using common::Fail;
using common::Println;

const char* sSecretPath = "/server-secrets/token-secret/";
const char* sKeyIDPath = "/keyid/";
const char* sMessageSigningKeyPath = "/server-secrets/message-signing-key/";
// These notes are printed only in the non-plain base64 forms, on their own line ahead of the
// secret, and the tests match their text exactly.
const char* sBase64Note =
    "note: secret is base64 encoded and must be decoded to its binary form to verify Tolvane tokens";
const char* sBase64URLNote =
    "note: secret is base64url encoded and must be decoded to its binary form to verify Tolvane tokens";

// The offset is the byte position reported by DecodeBase64Std; for example, "a*==" fails at byte
// 1.
std::string badBase64(size_t pOffset) { return "illegal base64 data at input byte " + std::to_string(pOffset); }

// Returns the 32 raw digest bytes, not hex, so callers must base64 them before printing.
std::string sha256(std::string_view pData) {
  unsigned char aDigest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(pData.data()), pData.size(), aDigest);
  return std::string(reinterpret_cast<const char*>(aDigest), sizeof aDigest);
}

// CheckStatus builds the error from the activity name; for example, a 500 reply gives "error:
// Internal Server Error, while getting key ID".
Result<keyID> fetchKeyID(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", sKeyIDPath);
  if (auto e = common::CheckStatus(aResponse, "getting key ID")) return e;
  return DecodeKeyID(aResponse.body);
}

Error writeKeyFile(const std::string& pPath, const std::string& pData, const std::string& pWhat) {
  // It holds the secret: owner only, and never left half written.
  if (auto e = platform::WritePrivateFileAtomic(pPath, pData)) return e;
  // This line is reached only after the write succeeds, so a failed write prints nothing.
  Println(pWhat + " written to file " + pPath);
  return {};
}

}  // namespace

// ---- records

std::string EncodeJWK(const jwkInfo& pInfo) { return common::EncodeJSON(ToJSON(pInfo), 2); }

// The single JWK is wrapped in a one-element "keys" array.
std::string EncodeJWKS(const jwkInfo& pInfo) {
  common::ojson j = common::ojson::object();
  j["keys"] = common::ojson::array({ToJSON(pInfo)});
  return common::EncodeJSON(j, 2);
}

// For JWE the kid stays empty, so ToJSON leaves it out even when a key ID is set; Use and Alg are
// always switched together.
jwkInfo MakeJWKInfo(const std::string& pKeyBase64URL, const std::string& pKeyID, bool pIsJWE) {
  jwkInfo aInfo;
  aInfo.Kty = "oct";
  aInfo.Use = pIsJWE ? "enc" : "sig";
  if (!pIsJWE) aInfo.Kid = pKeyID;
  aInfo.Key = pKeyBase64URL;
  aInfo.Alg = pIsJWE ? "A256GCMKW" : "HS256";
  return aInfo;
}

// For example, "+/ab+/==" becomes "-_ab-_".
std::string ToBase64URL(std::string_view pBase64) { return platform::PathSafe(pBase64); }

// NUL, '=', '+', '/' and any byte at or above 0x80 all fail the test, and an empty input returns
// true.
bool IsPrintableSecret(std::string_view pBytes) {
  for (unsigned char c : pBytes)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// ---- operations

Result<std::string> getTokenSecretBase64(const common::ManagementToken& pToken, bool pIsJWE) {
  // The role check comes first, so a non-admin token sends no request at all.
  if (!pToken.IsAdmin) return Fail("getting the account secret key requires an admin role");
  auto aResponse = common::DoHTTPRequest(pToken, "GET", sSecretPath);
  // A transport error is returned before the status is looked at.
  if (aResponse.error) return aResponse.error;
  // A 200 reply with an empty body also fails; the message then ends in the reason phrase "OK".
  if (aResponse.status != 200 || aResponse.body.empty())
    return Fail("could not get account secret key, error: " + common::ReasonPhrase(aResponse.status));
  auto aSecret = DecodeTokenSecret(aResponse.body);
  if (!aSecret) return aSecret.error();
  // In the non-JWE form the service's text is returned as is, without checking that it is valid
  // base64.
  if (!pIsJWE) return aSecret->TokenSecret;
  // In the JWE form the secret is decoded to bytes, hashed and re-encoded, so the key is always 32
  // bytes, which is 44 base64 characters.
  size_t aBad = 0;
  auto aBytes = platform::DecodeBase64Std(aSecret->TokenSecret, &aBad);
  if (!aBytes) return Fail("cannot decode account secret key: " + badBase64(aBad));
  return platform::Base64Std(sha256(*aBytes));
}

Error GetTolvaneTokenSecret(const common::ManagementToken& pToken, const std::string& pForm, bool pIsJWE,
                            bool pIsPlain) {
  auto aBase64 = getTokenSecretBase64(pToken, pIsJWE);
  if (!aBase64) return aBase64.error();
  // Any pForm other than these two falls through to the raw path.
  if (pForm == "base64" || pForm == "base64url") {
    bool aURL = pForm == "base64url";
    std::string aText = aURL ? ToBase64URL(*aBase64) : *aBase64;
    // Plain output has no note and no final newline, and it is flushed at once.
    if (pIsPlain) {
      common::Out() << aText << std::flush;
    } else {
      Println(aURL ? sBase64URLNote : sBase64Note);
      Println(aText);
    }
    return {};
  }
  // The raw form decodes the base64 text again; in JWE mode that text is the digest, not the
  // secret.
  size_t aBad = 0;
  auto aBytes = platform::DecodeBase64Std(*aBase64, &aBad);
  if (!aBytes) return Fail("cannot decode Tolvane secret: " + badBase64(aBad));
  // Plain raw output writes the bytes unchanged, even bytes that cannot be printed.
  if (pIsPlain) {
    common::Out() << *aBytes << std::flush;
    return {};
  }
  // For example, "YWJjLV8w" decodes to "abc-_0", which passes the test and is printed with a
  // newline.
  if (!IsPrintableSecret(*aBytes))
    return Fail("raw secret contains unprintable characters, use base64 or base64url instead");
  Println(*aBytes);
  return {};
}

Error ChangeTolvaneTokenSecret(const common::ManagementToken& pToken, bool pIsPrintable) {
  if (!pToken.IsAdmin) return Fail("changing the account secret key requires an admin role");
  if (auto e = common::Confirm(
          &pToken,
          {common::ImpactWarning("changing the account secret key")},
          "account secret key change aborted"))
    return e;
  // The secret-type header selects the kind of new secret, and the POST carries no body.
  common::Headers aHeaders{{"secret-type", pIsPrintable ? "printable" : "binary"}};
  auto aResponse = common::DoHTTPRequestWithHeaders(pToken, "POST", false, sSecretPath, &aHeaders, std::nullopt);
  if (aResponse.error) return aResponse.error;
  if (aResponse.status != 200 || aResponse.body.empty())
    return Fail("could not change the account secret key, error: " + common::ReasonPhrase(aResponse.status));
  // The reply has the same tokenSecret shape as the GET reply, and its base64 text is printed
  // unchanged.
  auto aSecret = DecodeTokenSecret(aResponse.body);
  if (!aSecret) return aSecret.error();
  Println(sBase64Note);
  Println("new base64 encoded account secret key is " + aSecret->TokenSecret);
  return {};
}

// The secret is fetched first, which also performs the admin check, and the key ID second; if the
// key ID fetch fails, the error is returned and no file is written.
Result<jwkInfo> getJWKInfo(const common::ManagementToken& pToken, bool pIsJWE) {
  auto aBase64 = getTokenSecretBase64(pToken, pIsJWE);
  if (!aBase64) return aBase64.error();
  auto aKeyID = fetchKeyID(pToken);
  if (!aKeyID) return aKeyID.error();
  // The JWK holds the base64url form of the key, with no padding.
  return MakeJWKInfo(ToBase64URL(*aBase64), aKeyID->KeyID, pIsJWE);
}

Error GetJWK(const common::ManagementToken& pToken, const std::string& pPath, bool pIsJWE) {
  auto aInfo = getJWKInfo(pToken, pIsJWE);
  if (!aInfo) return aInfo.error();
  return writeKeyFile(pPath, EncodeJWK(*aInfo), "JWK");
}

Error GetJWKS(const common::ManagementToken& pToken, const std::string& pPath, bool pIsJWE) {
  auto aInfo = getJWKInfo(pToken, pIsJWE);
  if (!aInfo) return aInfo.error();
  return writeKeyFile(pPath, EncodeJWKS(*aInfo), "JWKS");
}

Error GetKeyID(const common::ManagementToken& pToken) {
  auto aKeyID = fetchKeyID(pToken);
  if (!aKeyID) return aKeyID.error();
  // An empty keyID in the reply means no key ID is set.
  if (aKeyID->KeyID.empty()) Println("no key ID has been set");
  else Println("key ID is " + aKeyID->KeyID);
  return {};
}

Error SetKeyID(const common::ManagementToken& pToken, const std::string& pKeyID) {
  if (!pToken.IsAdmin) return Fail("seting the key ID requires an admin role");
  if (auto e = common::Confirm(
          &pToken, {common::ImpactWarning("changing the key ID")},
          "key ID change aborted"))
    return e;
  // An empty pKeyID is sent as "" and clears the key ID on the service.
  auto aResponse = common::DoHTTPRequest(pToken, "PUT", sKeyIDPath, common::EncodeJSON(ToJSON(keyID{pKeyID})));
  if (auto e = common::CheckReply(aResponse, "setting the key ID")) return e;
  if (pKeyID.empty()) Println("key ID has been cleared");
  else Println("key ID has been set to " + pKeyID);
  return {};
}

Error MessageSigningKey(const common::ManagementToken& pToken, const std::string& pOperation) {
  if (!pToken.IsAdmin) return Fail("managing the message signing key requires an admin role");
  // Only change and clear ask for confirmation; the get operations go straight to the request.
  if (pOperation == "change" || pOperation == "clear") {
    if (auto e = common::Confirm(
            &pToken,
            {common::ImpactWarning("changing the message signing key")},
            "message signing key operation aborted"))
      return e;
  }
  auto aResponse = common::DoHTTPRequest(pToken, "PUT", sMessageSigningKeyPath,
                                         common::EncodeJSON(ToJSON(messageSigningKeyRequest{pOperation})));
  if (auto e = common::CheckReply(aResponse, "performing a message signing key operation")) return e;
  auto aKey = DecodeMessageSigningKeyResponse(aResponse.body);
  if (!aKey) return aKey.error();
  // Whether the secret is empty decides the output; an empty secret after a clear is reported as
  // cleared, and after any other operation as no key.
  if (!aKey->Secret.empty()) {
    Println("key ID: " + aKey->KID);
    Println("encoding: " + aKey->Encoding);
    Println(aKey->Secret);
  } else if (pOperation == "clear") {
    Println("message signing key cleared");
  } else {
    Println("no message signing key");
  }
  return {};
}

}  // namespace secret
