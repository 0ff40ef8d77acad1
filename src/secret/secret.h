// The account secret in the forms back ends need (base64, base64url, raw,
// JWK, JWKS), its change, the key ID put into tokens, and the message
// signing key.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "common/management_token.h"

namespace secret {

using common::Error;
using common::Result;

// Reply of GET and POST /server-secrets/token-secret/.
struct tokenSecret {
  std::string TokenSecret;  // tokenSecret: standard base64
};
Result<tokenSecret> DecodeTokenSecret(std::string_view pText);

// GET and PUT /keyid/.
struct keyID {
  std::string KeyID;  // keyID: empty when none is set
};
common::ojson ToJSON(const keyID& pKeyID);
Result<keyID> DecodeKeyID(std::string_view pText);

// Body of PUT /server-secrets/message-signing-key/.
struct messageSigningKeyRequest {
  std::string Operation;  // operation
};
common::ojson ToJSON(const messageSigningKeyRequest& pRequest);

struct messageSigningKeyResponse {
  std::string KID;       // kid
  std::string Encoding;  // encoding, as the service names it
  std::string Secret;    // secret: empty when there is none
};
Result<messageSigningKeyResponse> DecodeMessageSigningKeyResponse(std::string_view pText);

// The JSON Web Key of the account secret; kid left out when empty.
struct jwkInfo {
  std::string Kty;
  std::string Use;
  std::string Kid;
  std::string Key;  // base64url, no padding
  std::string Alg;
};
common::ojson ToJSON(const jwkInfo& pInfo);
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
