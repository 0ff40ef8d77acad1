// The account secret in the forms back ends need (base64, base64url, raw,
// JWK, JWKS), its change, the key ID put into tokens, and the message
// signing key.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "common/management_token.h"
#include "common/members.h"

namespace secret {

using common::Error;
using common::Result;

// Reply of GET and POST /server-secrets/token-secret/.
struct tokenSecret {
  std::string TokenSecret;  // tokenSecret: standard base64
};
constexpr auto Members(const tokenSecret*) {
  return common::MemberTable("token secret", common::Field("tokenSecret", &tokenSecret::TokenSecret));
}
inline Result<tokenSecret> DecodeTokenSecret(std::string_view pText) {
  return common::DecodeRecordReply<tokenSecret>(pText);
}

// GET and PUT /keyid/.
struct keyID {
  std::string KeyID;  // keyID: empty when none is set
};
constexpr auto Members(const keyID*) { return common::MemberTable("key ID", common::Field("keyID", &keyID::KeyID)); }
inline common::ojson ToJSON(const keyID& pKeyID) { return common::EncodeRecord(pKeyID); }
inline Result<keyID> DecodeKeyID(std::string_view pText) { return common::DecodeRecordReply<keyID>(pText); }

// Body of PUT /server-secrets/message-signing-key/.
struct messageSigningKeyRequest {
  std::string Operation;  // operation
};
constexpr auto Members(const messageSigningKeyRequest*) {
  return common::MemberTable("message signing key request",
                             common::Field("operation", &messageSigningKeyRequest::Operation));
}
inline common::ojson ToJSON(const messageSigningKeyRequest& pRequest) { return common::EncodeRecord(pRequest); }

struct messageSigningKeyResponse {
  std::string KID;       // kid
  std::string Encoding;  // encoding, as the service names it
  std::string Secret;    // secret: empty when there is none
};
constexpr auto Members(const messageSigningKeyResponse*) {
  using common::Field;
  using R = messageSigningKeyResponse;
  return common::MemberTable("message signing key", Field("kid", &R::KID), Field("encoding", &R::Encoding),
                             Field("secret", &R::Secret));
}
inline Result<messageSigningKeyResponse> DecodeMessageSigningKeyResponse(std::string_view pText) {
  return common::DecodeRecordReply<messageSigningKeyResponse>(pText);
}

// The JSON Web Key of the account secret; kid left out when empty.
struct jwkInfo {
  std::string Kty;
  std::string Use;
  std::string Kid;
  std::string Key;  // base64url, no padding
  std::string Alg;
};
constexpr auto Members(const jwkInfo*) {
  using common::Field;
  return common::MemberTable("JWK", Field("kty", &jwkInfo::Kty), Field("use", &jwkInfo::Use),
                             Field("kid", &jwkInfo::Kid, common::sOmitEmpty), Field("k", &jwkInfo::Key),
                             Field("alg", &jwkInfo::Alg));
}
inline common::ojson ToJSON(const jwkInfo& pInfo) { return common::EncodeRecord(pInfo); }
// The JWK and JWKS file contents: two-space indent, no final line end.
std::string EncodeJWK(const jwkInfo& pInfo);
std::string EncodeJWKS(const jwkInfo& pInfo);
// pIsJWE: "enc"/"A256GCMKW" without a kid; else "sig"/"HS256" with pKeyID.
jwkInfo MakeJWKInfo(const std::string& pKeyBase64URL, const std::string& pKeyID, bool pIsJWE);

// Standard base64 to base64url: "/" -> "_", "+" -> "-", "=" dropped.
std::string ToBase64URL(std::string_view pBase64);
// Only ASCII letters, digits, "-" and "_": what the raw form may print.
bool IsPrintableSecret(std::string_view pBytes);

// The account secret as base64 text, or with pIsJWE the base64 of its SHA-256.
Result<std::string> getTokenSecretBase64(const common::ManagementToken& pToken, bool pIsJWE);
Result<jwkInfo> getJWKInfo(const common::ManagementToken& pToken, bool pIsJWE);

// pForm: "base64", "base64url" or "raw".
Error GetTolvaneTokenSecret(const common::ManagementToken& pToken, const std::string& pForm, bool pIsJWE,
                            bool pIsPlain);
Error ChangeTolvaneTokenSecret(const common::ManagementToken& pToken, bool pIsPrintable);
Error GetJWK(const common::ManagementToken& pToken, const std::string& pPath, bool pIsJWE);
Error GetJWKS(const common::ManagementToken& pToken, const std::string& pPath, bool pIsJWE);
Error GetKeyID(const common::ManagementToken& pToken);
// The empty key ID clears it.
Error SetKeyID(const common::ManagementToken& pToken, const std::string& pKeyID);
// pOperation: "get-base64", "get-base64url", "get-raw", "change" or "clear".
Error MessageSigningKey(const common::ManagementToken& pToken, const std::string& pOperation);

}  // namespace secret
