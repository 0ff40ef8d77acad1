/*
 * Implements the JOSE compact forms over OpenSSL EVP calls. ParseJWTUnverified splits a token into
 * exactly three segments, decodes the first two with decodeSegment, and accepts the header only if
 * its alg is in sKnownAlgs. Both JWE functions draw a random content key, wrap it (RSA-OAEP
 * through rsaOAEPEncrypt, or AES-GCM through gcmSeal) and build the protected header text. They
 * then hand everything to sealCompact, which seals the content with gcmSeal under a fresh IV and
 * joins the five base64url segments. OpenSSL objects sit in unique_ptrs with the deleters below,
 * so each early Fail return frees them.
 */
#include "platform/jose.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <array>
#include <memory>

#include "platform/base64.h"

namespace platform {
namespace {

// Matched exactly and case-sensitively against the header's alg; a name added here becomes
// accepted by ParseJWTUnverified with no other change.
const std::array<std::string_view, 14> sKnownAlgs = {"HS256", "HS384", "HS512", "RS256", "RS384",
                                                      "RS512", "ES256", "ES384", "ES512", "PS256",
                                                      "PS384", "PS512", "EdDSA", "none"};

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Views buffers as unsigned bytes for OpenSSL; the non-const overload lets output go straight into
// a std::string sized beforehand.
const unsigned char* bytes(std::string_view p) { return reinterpret_cast<const unsigned char*>(p.data()); }
unsigned char* bytes(std::string& p) { return reinterpret_cast<unsigned char*>(p.data()); }

// One JSON object segment of a compact JWT.
Result<nlohmann::json> decodeSegment(std::string_view pSegment, const char* pWhat) {
  // aBad receives the offset of the bad character within this segment alone; the message does not
  // name the segment, and callers decode the header first.
  size_t aBad = 0;
  auto aRaw = DecodeBase64RawURL(pSegment, &aBad);
  if (!aRaw) return Fail("illegal base64 data at input byte " + std::to_string(aBad));
  nlohmann::json aJSON;
  try {
    // parse rejects an empty segment and trailing text after the value, such as "{} x"; both are
    // reported as invalid JSON.
    aJSON = nlohmann::json::parse(*aRaw);
  } catch (const nlohmann::json::exception&) {
    return Fail(std::string("invalid JSON in token ") + pWhat);
  }
  // Arrays, strings and null are valid JSON but are refused, since callers look up members by
  // name.
  if (!aJSON.is_object()) return Fail(std::string("token ") + pWhat + " is not a JSON object");
  return aJSON;
}

Result<std::string> randomBytes(size_t pCount) {
  std::string aOut(pCount, '\0');
  // The count is cast to int for RAND_bytes; callers here ask for at most 32 bytes.
  if (RAND_bytes(bytes(aOut), (int)pCount) != 1) return Fail("cannot generate random bytes");
  return aOut;
}

struct Sealed {
  std::string ciphertext;
  std::string tag;
};

// AES-GCM with a 12-byte IV and a 16-byte tag; the cipher follows the key size.
Result<Sealed> gcmSeal(std::string_view pKey, std::string_view pIV, std::string_view pPlaintext,
                       std::string_view pAAD) {
  const EVP_CIPHER* aCipher = nullptr;
  // Key size alone chooses the cipher: 16 bytes gives AES-128-GCM, 32 gives AES-256-GCM, and any
  // other size, 24 included, is refused.
  if (pKey.size() == 16) aCipher = EVP_aes_128_gcm();
  else if (pKey.size() == 32) aCipher = EVP_aes_256_gcm();
  else return Fail("unsupported AES-GCM key size");
  CipherCtxPtr aCtx(EVP_CIPHER_CTX_new());
  if (!aCtx) return Fail("cannot create AES-GCM context");
  // The IV length must be set after the cipher is chosen and before key and IV are installed,
  // which is why initialisation takes two EncryptInit_ex calls.
  if (EVP_EncryptInit_ex(aCtx.get(), aCipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(aCtx.get(), EVP_CTRL_GCM_SET_IVLEN, (int)pIV.size(), nullptr) != 1 ||
      EVP_EncryptInit_ex(aCtx.get(), nullptr, nullptr, bytes(pKey), bytes(pIV)) != 1)
    return Fail("cannot initialise AES-GCM");
  int aLen = 0;
  // AAD goes in with a null output buffer before any plaintext; empty AAD skips the call.
  if (!pAAD.empty() && EVP_EncryptUpdate(aCtx.get(), nullptr, &aLen, bytes(pAAD), (int)pAAD.size()) != 1)
    return Fail("AES-GCM encryption failed");
  Sealed aSealed;
  // GCM output is as long as its input; the 16 extra bytes are headroom for Final and are trimmed
  // by the resize below.
  aSealed.ciphertext.resize(pPlaintext.size() + 16);
  int aOutLen = 0;
  // For empty plaintext only Final runs; the tag is still produced and still covers the AAD.
  if (!pPlaintext.empty()) {
    if (EVP_EncryptUpdate(aCtx.get(), bytes(aSealed.ciphertext), &aLen, bytes(pPlaintext),
                          (int)pPlaintext.size()) != 1)
      return Fail("AES-GCM encryption failed");
    aOutLen = aLen;
  }
  if (EVP_EncryptFinal_ex(aCtx.get(), bytes(aSealed.ciphertext) + aOutLen, &aLen) != 1)
    return Fail("AES-GCM encryption failed");
  aSealed.ciphertext.resize(aOutLen + aLen);
  aSealed.tag.resize(16);
  // The tag is read after Final, once all data and AAD have been processed.
  if (EVP_CIPHER_CTX_ctrl(aCtx.get(), EVP_CTRL_GCM_GET_TAG, 16, bytes(aSealed.tag)) != 1)
    return Fail("AES-GCM encryption failed");
  return aSealed;
}

Result<PkeyPtr> parseRSAPublicKey(std::string_view pDER) {
  const unsigned char* aCursor = bytes(pDER);
  // With EVP_PKEY_RSA, d2i_PublicKey reads the PKCS#1 RSAPublicKey structure, not
  // SubjectPublicKeyInfo, and moves aCursor past what it consumed.
  PkeyPtr aKey(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &aCursor, (long)pDER.size()));
  if (!aKey) return Fail("malformed PKCS#1 RSA public key");
  // A valid key followed by extra bytes is refused: the cursor must stop exactly at the end of the
  // input.
  if (aCursor != bytes(pDER) + pDER.size()) return Fail("trailing data after PKCS#1 RSA public key");
  return aKey;
}

Result<std::string> rsaOAEPEncrypt(EVP_PKEY* pKey, std::string_view pData) {
  PkeyCtxPtr aCtx(EVP_PKEY_CTX_new(pKey, nullptr));
  // RSA-OAEP as JWE names it uses SHA-1 for both the OAEP digest and MGF1, so both are set
  // explicitly.
  if (!aCtx || EVP_PKEY_encrypt_init(aCtx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(aCtx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(aCtx.get(), EVP_sha1()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(aCtx.get(), EVP_sha1()) != 1)
    return Fail("cannot set up RSA-OAEP");
  size_t aLen = 0;
  // The first call, with a null buffer, only reports the output size; the second encrypts and may
  // set a smaller length, hence the resize.
  if (EVP_PKEY_encrypt(aCtx.get(), nullptr, &aLen, bytes(pData), pData.size()) != 1)
    return Fail("RSA-OAEP encryption failed");
  std::string aOut(aLen, '\0');
  if (EVP_PKEY_encrypt(aCtx.get(), bytes(aOut), &aLen, bytes(pData), pData.size()) != 1)
    return Fail("RSA-OAEP encryption failed");
  aOut.resize(aLen);
  return aOut;
}

// Compact form: header.encryptedKey.iv.ciphertext.tag, the content sealed
// with the encoded protected header as additional data.
Result<std::string> sealCompact(const std::string& pHeaderJSON, std::string_view pEncryptedKey,
                                std::string_view pCEK, std::string_view pPlaintext) {
  // A fresh 12-byte IV on every call, so two encryptions of the same content differ.
  auto aIV = randomBytes(12);
  if (!aIV) return aIV.error();
  std::string aHeader64 = Base64RawURL(pHeaderJSON);
  // The AAD is the base64url text of the header, not the JSON itself, matching what a decrypter
  // sees as the first segment.
  auto aSealed = gcmSeal(pCEK, *aIV, pPlaintext, aHeader64);
  if (!aSealed) return aSealed.error();
  return aHeader64 + "." + Base64RawURL(pEncryptedKey) + "." + Base64RawURL(*aIV) + "." +
         Base64RawURL(aSealed->ciphertext) + "." + Base64RawURL(aSealed->tag);
}

}  // namespace

Result<UnverifiedJWT> ParseJWTUnverified(std::string_view pToken) {
  std::array<std::string_view, 3> aParts;
  size_t aCount = 0;
  size_t aStart = 0;
  while (true) {
    size_t aDot = pToken.find('.', aStart);
    // Checked before storing, so a fourth segment fails at once, even an empty one after a
    // trailing dot: "a.b.c." stores a, b and c, then meets a fourth piece with aCount already 3.
    if (aCount == aParts.size()) return Fail("token contains an invalid number of segments");
    // With no dot left, npos as the length takes the rest of the token; the piece may be empty, as
    // the signature of "a.b." is.
    aParts[aCount++] = pToken.substr(aStart, aDot == std::string_view::npos ? aDot : aDot - aStart);
    if (aDot == std::string_view::npos) break;
    aStart = aDot + 1;
  }
  // Fewer than three segments, as in "" or "a.b", end here; the signature segment is never
  // decoded.
  if (aCount != aParts.size()) return Fail("token contains an invalid number of segments");

  auto aHeader = decodeSegment(aParts[0], "header");
  if (!aHeader) return aHeader.error();
  auto aPayload = decodeSegment(aParts[1], "payload");
  if (!aPayload) return aPayload.error();

  auto aAlg = aHeader->find("alg");
  // A missing alg, or one that is not a string (a number or null, say), counts as unspecified; an
  // empty string is a string and fails the next check as unavailable.
  if (aAlg == aHeader->end() || !aAlg->is_string()) return Fail("signing method (alg) is unspecified.");
  std::string aName = aAlg->get<std::string>();
  bool aKnown = false;
  // The comparison is exact, so "hs256" is unknown.
  for (auto aKnownAlg : sKnownAlgs) aKnown = aKnown || aName == aKnownAlg;
  if (!aKnown) return Fail("signing method (alg) is unavailable.");

  UnverifiedJWT aJWT;
  aJWT.header = std::move(*aHeader);
  aJWT.payload = std::move(*aPayload);
  aJWT.alg = std::move(aName);
  return aJWT;
}

std::string SignHS256(std::string_view pHeaderJSON, std::string_view pPayloadJSON, std::string_view pKey) {
  std::string aInput = Base64RawURL(pHeaderJSON) + "." + Base64RawURL(pPayloadJSON);
  unsigned char aMAC[EVP_MAX_MD_SIZE];
  size_t aMACLen = 0;
  // A non-null pointer even for an empty key: a null key means "no key set".
  static const unsigned char sNoKey = 0;
  const unsigned char* aKey = pKey.empty() ? &sNoKey : bytes(pKey);
  // EVP_Q_mac computes HMAC-SHA256 in one call; on failure the function returns an empty string
  // instead of an error.
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, aKey, pKey.size(), bytes(aInput), aInput.size(),
                 aMAC, sizeof aMAC, &aMACLen))
    return std::string();
  return aInput + "." + Base64RawURL(std::string_view(reinterpret_cast<const char*>(aMAC), aMACLen));
}

Error CheckRSAPublicKeyPKCS1(std::string_view pDER) {
  auto aKey = parseRSAPublicKey(pDER);
  // A default Error on success, so callers treat the returned Error as a failure flag.
  return aKey ? Error() : aKey.error();
}

Result<std::string> EncryptJWERSAOAEP(std::string_view pPlaintext, std::string_view pPublicKeyPKCS1DER,
                                      std::string_view pKid) {
  auto aKey = parseRSAPublicKey(pPublicKeyPKCS1DER);
  if (!aKey) return Fail("cannot parse RSA public key: " + aKey.error().text());
  // Header text is built by hand so its member order is fixed; only the kid value goes through
  // JSON encoding.
  std::string aHeader = R"({"alg":"RSA-OAEP","enc":"A128GCM")";
  if (!pKid.empty()) {
    try {
      // dump with ensure_ascii off and the replace handler puts U+FFFD in place of invalid UTF-8
      // rather than throwing; characters such as '/' stay unescaped.
      aHeader += R"(,"kid":)" + nlohmann::json(std::string(pKid)).dump(-1, ' ', false,
                                                                       nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
      return Fail("cannot encode key ID");
    }
  }
  aHeader += "}";
  // 16 random bytes make the A128GCM content key, and gcmSeal picks AES-128 from that size.
  auto aCEK = randomBytes(16);
  if (!aCEK) return aCEK.error();
  auto aWrapped = rsaOAEPEncrypt(aKey->get(), *aCEK);
  if (!aWrapped) return aWrapped.error();
  return sealCompact(aHeader, *aWrapped, *aCEK, pPlaintext);
}

Result<std::string> EncryptJWEA256GCMKW(std::string_view pPlaintext, std::string_view pKey32) {
  // Only exactly 32 bytes is accepted, though gcmSeal would also take 16.
  if (pKey32.size() != 32) return Fail("A256GCMKW key must be 32 bytes");
  auto aCEK = randomBytes(32);
  if (!aCEK) return aCEK.error();
  auto aWrapIV = randomBytes(12);
  if (!aWrapIV) return aWrapIV.error();
  // The content key is wrapped with its own IV and no additional data; the wrap IV and tag travel
  // in the header, so the header can only be written after wrapping.
  auto aWrapped = gcmSeal(pKey32, *aWrapIV, *aCEK, {});
  if (!aWrapped) return aWrapped.error();
  std::string aHeader = R"({"alg":"A256GCMKW","enc":"A256GCM","iv":")" + Base64RawURL(*aWrapIV) +
                        R"(","tag":")" + Base64RawURL(aWrapped->tag) + R"("})";
  // The wrapped key, the 32-byte GCM ciphertext of the content key, becomes the second compact
  // segment.
  return sealCompact(aHeader, aWrapped->ciphertext, *aCEK, pPlaintext);
}

}  // namespace platform
