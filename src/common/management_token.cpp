/*
 * Decodes management-token JWTs into ManagementToken. It checks the header algorithm, the issuer
 * and required claims, then fills the fields and role flags. The role name comes from the roles
 * claim's letters. The token ID is that role plus a short digest of the whole token string.
 */
#include "common/management_token.h"

#include <openssl/sha.h>

#include <cmath>

#include "platform/jose.h"

namespace common {
namespace {

// True when c occurs anywhere in s; order and repeats of letters do not matter.
bool has(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

// A claim of the wrong JSON type counts as present but empty.
std::string stringClaim(const nlohmann::json& pPayload, const char* pName) {
  // A missing claim also gives "", like a claim of the wrong type.
  auto it = pPayload.find(pName);
  if (it == pPayload.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

// Letters are tried in a fixed priority, s, m, l, e, a, and the first present wins. "sm" gives
// "support", and letters outside this set give "dev".
std::string RoleFromLetters(std::string_view pRoles) {
  if (has(pRoles, 's')) return "support";
  if (has(pRoles, 'm')) return "admin";
  if (has(pRoles, 'l')) return "delegate";
  if (has(pRoles, 'e')) return "pentest";
  if (has(pRoles, 'a')) return "automation";
  return "dev";
}

std::string GetManagementTokenRole(std::string_view pTokenString) {
  auto aJWT = platform::ParseJWTUnverified(pTokenString);
  // "" when the text is not a parseable JWT or has no rls claim. An rls of another type reads as
  // no letters, giving "dev".
  if (!aJWT || !aJWT->payload.contains("rls")) return "";
  return RoleFromLetters(stringClaim(aJWT->payload, "rls"));
}

// Builds "<role>-dddd" from the role and four decimal digits. Without a role it is just the four
// digits.
std::string GetManagementTokenID(std::string_view pTokenString) {
  std::string aID = GetManagementTokenRole(pTokenString);
  if (!aID.empty()) aID += "-";
  unsigned char aDigest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(pTokenString.data()), pTokenString.size(), aDigest);
  // Each digit is one of the first four SHA-256 bytes modulo 10. The same token string always
  // gives the same ID.
  for (int i = 0; i < 4; i++) aID += (char)('0' + aDigest[i] % 10);
  return aID;
}

// The checks run in a fixed order and the first failure is returned. Claims are checked for
// presence only; a wrong-typed claim later decodes as empty.
Result<ManagementToken> DecodeManagementToken(std::string_view pTokenString) {
  auto aJWT = platform::ParseJWTUnverified(pTokenString);
  if (!aJWT) return Fail("invalid management token: " + aJWT.error().text());
  if (aJWT->alg != "HS256") return Fail("management token signing method incorrect");
  const nlohmann::json& aClaims = aJWT->payload;
  if (!aClaims.contains("iss")) return Fail("management token has no issuer (may be for an earlier Tolvane version)");
  std::string aIssuer = stringClaim(aClaims, "iss");
  // A non-string iss reads as "" and so fails here.
  if (aIssuer != "tolvane" && aIssuer != "tolvane-cli") return Fail("management token has not been issued by tolvane");
  if (!aClaims.contains("exp")) return Fail("management token has no exp expiry time");
  if (!aClaims.contains("cst")) return Fail("management token has no cst customer account name");
  if (!aClaims.contains("usr")) return Fail("management token has no usr user name");
  if (!aClaims.contains("eml")) return Fail("management token has no eml user email");
  if (!aClaims.contains("rls")) return Fail("management token has no rls roles");
  if (!aClaims.contains("url")) return Fail("management token has no url");

  ManagementToken aToken;
  aToken.TokenString = std::string(pTokenString);
  // An integer exp is taken as is. A floating exp is truncated toward zero, so 1700000000.9 gives
  // 1700000000. A non-number exp leaves ExpiryTime at 0.
  const auto& aExp = aClaims["exp"];
  if (aExp.is_number_integer()) {
    aToken.ExpiryTime = aExp.get<int64_t>();
  } else if (aExp.is_number()) {
    double d = std::trunc(aExp.get<double>());
    // Clamps doubles beyond the int64 range before the cast.
    if (d >= 9.2e18) aToken.ExpiryTime = INT64_MAX;
    else if (d <= -9.2e18) aToken.ExpiryTime = INT64_MIN;
    else aToken.ExpiryTime = (int64_t)d;
  }
  aToken.AccountID = stringClaim(aClaims, "cst");
  aToken.UserName = stringClaim(aClaims, "usr");
  aToken.UserEmail = stringClaim(aClaims, "eml");
  std::string aRoles = stringClaim(aClaims, "rls");
  aToken.IsSupport = has(aRoles, 's');
  aToken.IsAdmin = has(aRoles, 'm');
  aToken.IsDelegate = has(aRoles, 'l');
  aToken.IsPentest = has(aRoles, 'e');
  // An admin is never also flagged as automation, so "am" sets IsAdmin only.
  aToken.IsAutomation = has(aRoles, 'a') && !aToken.IsAdmin;
  aToken.URL = "https://admin-" + stringClaim(aClaims, "url");
  aToken.Role = RoleFromLetters(aRoles);
  // Parses the token string again to get the role for the ID.
  aToken.TokenID = GetManagementTokenID(pTokenString);
  return aToken;
}

}  // namespace common
