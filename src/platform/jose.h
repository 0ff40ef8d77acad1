// JOSE compact forms on OpenSSL: reading a JWT without verifying it,
// HS256 signing, and JWE encryption (RSA-OAEP + A128GCM, A256GCMKW + A256GCM).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

struct UnverifiedJWT {
  nlohmann::json header;   // JSON object
  nlohmann::json payload;  // JSON object
  std::string alg;         // header "alg"
};

// Parses header.payload.signature (base64url without padding). The messages
// follow the usual JWT library wording: "token contains an invalid number of
// segments", "signing method (alg) is unavailable.", "signing method (alg) is
// unspecified.".
Result<UnverifiedJWT> ParseJWTUnverified(std::string_view pToken);

// Compact JWS with HS256 over the given header and payload JSON texts.
std::string SignHS256(std::string_view pHeaderJSON, std::string_view pPayloadJSON, std::string_view pKey);

// Checks that pDER is a PKCS#1 RSAPublicKey with nothing after it, so callers
// can report a bad key apart from a failed encryption.
Error CheckRSAPublicKeyPKCS1(std::string_view pDER);

// Compact JWE, RSA-OAEP (SHA-1) key wrap, A128GCM content. The protected
// header is {"alg":"RSA-OAEP","enc":"A128GCM","kid":<kid>} (kid left out when
// empty). pPublicKeyDER is a PKCS#1 RSAPublicKey.
Result<std::string> EncryptJWERSAOAEP(std::string_view pPlaintext, std::string_view pPublicKeyPKCS1DER,
                                      std::string_view pKid);

// Compact JWE, A256GCMKW key wrap with a 32-byte key, A256GCM content.
// Protected header {"alg":"A256GCMKW","enc":"A256GCM","iv":..,"tag":..}.
Result<std::string> EncryptJWEA256GCMKW(std::string_view pPlaintext, std::string_view pKey32);

}  // namespace platform
