/*
 * Tests the JOSE functions against fixed tokens and known HMAC vectors. JWE output is checked by
 * taking each token apart and decrypting it with OpenSSL directly: rsaOAEPDecrypt recovers the
 * content key and gcmOpen opens with the parameters gcmSeal used. JWETest creates one 2048-bit RSA
 * key per suite with the openssl command line in a temporary directory and shares it through
 * static members. When python3 with jwcrypto is present, tokens are also decrypted by that
 * separate implementation through a short script run with popen.
 */
#include "platform/jose.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/temp_dir_testing.h"

namespace platform {
namespace {

std::string b64(std::string_view p) { return Base64RawURL(p); }

// getline drops an empty last piece, so a trailing dot is added back by hand: "a.b." gives a, b
// and "", "a..b" keeps its inner empty piece, and "" gives no parts.
std::vector<std::string> splitDots(const std::string& p) {
  std::vector<std::string> aParts;
  std::stringstream aIn(p);
  std::string aPart;
  while (std::getline(aIn, aPart, '.')) aParts.push_back(aPart);
  if (!p.empty() && p.back() == '.') aParts.push_back("");
  return aParts;
}

// A decode failure is recorded as a test failure but returns "" so the caller's later checks still
// run.
std::string unb64(const std::string& p) {
  auto aRaw = DecodeBase64RawURL(p);
  EXPECT_TRUE(aRaw.has_value()) << p;
  return aRaw.value_or("");
}

const unsigned char* u(const std::string& p) { return reinterpret_cast<const unsigned char*>(p.data()); }

// Mirrors gcmSeal: a 16-byte key selects AES-128-GCM and any other length AES-256-GCM. pTag is
// taken by value because SET_TAG needs a non-const pointer. Returns nullopt when any step fails,
// including a tag that does not match the data and AAD.
std::optional<std::string> gcmOpen(const std::string& pKey, const std::string& pIV, const std::string& pCipher,
                                   const std::string& pAAD, std::string pTag) {
  const EVP_CIPHER* aCipher = pKey.size() == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
  EVP_CIPHER_CTX* aCtx = EVP_CIPHER_CTX_new();
  std::string aOut(pCipher.size() + 16, '\0');
  int aLen = 0, aTotal = 0;
  // The && chain stops at the first failing call; the AAD is passed even when empty.
  bool aOK = EVP_DecryptInit_ex(aCtx, aCipher, nullptr, nullptr, nullptr) == 1 &&
             EVP_CIPHER_CTX_ctrl(aCtx, EVP_CTRL_GCM_SET_IVLEN, (int)pIV.size(), nullptr) == 1 &&
             EVP_DecryptInit_ex(aCtx, nullptr, nullptr, u(pKey), u(pIV)) == 1 &&
             EVP_DecryptUpdate(aCtx, nullptr, &aLen, u(pAAD), (int)pAAD.size()) == 1 &&
             EVP_DecryptUpdate(aCtx, reinterpret_cast<unsigned char*>(aOut.data()), &aLen, u(pCipher),
                               (int)pCipher.size()) == 1;
  aTotal = aLen;
  // The expected tag must be set before DecryptFinal, where GCM compares it.
  aOK = aOK && EVP_CIPHER_CTX_ctrl(aCtx, EVP_CTRL_GCM_SET_TAG, (int)pTag.size(), pTag.data()) == 1 &&
        EVP_DecryptFinal_ex(aCtx, reinterpret_cast<unsigned char*>(aOut.data()) + aTotal, &aLen) == 1;
  EVP_CIPHER_CTX_free(aCtx);
  if (!aOK) return std::nullopt;
  // Final adds nothing for GCM, so the size is what the update produced.
  aOut.resize(aTotal + aLen);
  return aOut;
}

// Reads the whole file in binary mode; a missing file gives an empty string.
std::string readFile(const std::string& pPath) {
  std::ifstream aIn(pPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(aIn), {});
}

// Returns the command's standard output; *pStatus gets pclose's status, or -1 when popen itself
// fails.
std::string runCommand(const std::string& pCommand, int* pStatus) {
  std::string aOut;
  FILE* aPipe = popen(pCommand.c_str(), "r");
  if (!aPipe) {
    *pStatus = -1;
    return aOut;
  }
  char aBuf[4096];
  size_t n;
  while ((n = fread(aBuf, 1, sizeof aBuf, aPipe)) > 0) aOut.append(aBuf, n);
  *pStatus = pclose(aPipe);
  return aOut;
}

// Decrypts a compact JWE with jwcrypto, an independent JOSE implementation.
const char sJwcryptoScript[] = R"(
import sys
from jwcrypto import jwk, jwe
kind, keyfile, token = sys.argv[1:4]
data = open(keyfile, 'rb').read()
key = jwk.JWK.from_pem(data) if kind == 'rsa' else jwk.JWK(kty='oct', k=data.decode())
t = jwe.JWE()
t.allowed_algs = ['RSA-OAEP', 'A128GCM', 'A256GCMKW', 'A256GCM']
t.deserialize(token, key=key)
sys.stdout.buffer.write(t.payload)
)";

// The import exits non-zero when jwcrypto is missing, which becomes the skip condition below.
bool haveJwcrypto() {
  return std::system("/usr/bin/python3 -c 'import jwcrypto' >/dev/null 2>&1") == 0;
}

// ---- JWT parsing ----

TEST(ParseJWTUnverified, ReadsHeaderAndPayloadOfKnownToken) {
  // Signed example token of the JWS standard (HS256, header with CR LF).
  auto aJWT = ParseJWTUnverified(
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ."
      "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  ASSERT_TRUE(aJWT.ok()) << aJWT.error().text();
  EXPECT_EQ(aJWT->alg, "HS256");
  EXPECT_EQ(aJWT->header["typ"], "JWT");
  EXPECT_EQ(aJWT->payload["iss"], "joe");
  EXPECT_EQ(aJWT->payload["exp"], 1300819380);
  EXPECT_EQ(aJWT->payload["http://example.com/is_root"], true);
}

// The signature segment is never decoded, so empty, arbitrary and non-base64 text all pass; the
// fractional exp comes back as a double.
TEST(ParseJWTUnverified, SignatureIsNotChecked) {
  std::string aBody = b64(R"({"alg":"RS256"})") + "." + b64(R"({"exp":1700000000.9})");
  for (std::string aSignature : {"", "not-a-signature", "%%%"}) {
    auto aJWT = ParseJWTUnverified(aBody + "." + aSignature);
    ASSERT_TRUE(aJWT.ok()) << aSignature << ": " << aJWT.error().text();
    EXPECT_EQ(aJWT->alg, "RS256");
    EXPECT_DOUBLE_EQ(aJWT->payload["exp"].get<double>(), 1700000000.9);
  }
}

// Must list the same names as sKnownAlgs; each token ends with an empty signature.
TEST(ParseJWTUnverified, AcceptsEveryKnownAlgorithm) {
  for (const char* aAlg : {"HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256", "ES384", "ES512",
                           "PS256", "PS384", "PS512", "EdDSA", "none"}) {
    auto aJWT = ParseJWTUnverified(b64(std::string(R"({"alg":")") + aAlg + R"("})") + "." + b64("{}") + ".");
    ASSERT_TRUE(aJWT.ok()) << aAlg << ": " << aJWT.error().text();
    EXPECT_EQ(aJWT->alg, aAlg);
  }
}

TEST(ParseJWTUnverified, Errors) {
  const std::string aHS = b64(R"({"alg":"HS256"})");
  const std::string aClaims = b64(R"({"iss":"tolvane"})");
  struct Case {
    std::string token;
    std::string error;
  };
  // Segment cases follow the splitter: "" and "abc" are one segment, two segments are too few, and
  // four or more fail, including a token ending in ".." whose fourth segment is empty. alg must be
  // a string: 256 and null are unspecified, while "", "HS257" and lowercase are unavailable.
  // Base64 offsets count within the failing segment: a bad character at index 3 gives byte 3, a
  // trailing '=' gives the header's own length, and five characters give byte 4.
  const Case aCases[] = {
      {"", "token contains an invalid number of segments"},
      {"abc", "token contains an invalid number of segments"},
      {aHS + "." + aClaims, "token contains an invalid number of segments"},
      {aHS + "." + aClaims + ".sig.extra", "token contains an invalid number of segments"},
      {aHS + "." + aClaims + "..", "token contains an invalid number of segments"},
      {b64(R"({"typ":"JWT"})") + "." + aClaims + ".", "signing method (alg) is unspecified."},
      {b64(R"({"alg":256})") + "." + aClaims + ".", "signing method (alg) is unspecified."},
      {b64(R"({"alg":null})") + "." + aClaims + ".", "signing method (alg) is unspecified."},
      {b64(R"({"alg":"HS257"})") + "." + aClaims + ".", "signing method (alg) is unavailable."},
      {b64(R"({"alg":"hs256"})") + "." + aClaims + ".", "signing method (alg) is unavailable."},
      {b64(R"({"alg":""})") + "." + aClaims + ".", "signing method (alg) is unavailable."},
      // Header and payload are decoded before the algorithm is looked at.
      {b64(R"({"alg":"XX"})") + ".e30!.", "illegal base64 data at input byte 3"},
      {"eyJ!." + aClaims + ".x", "illegal base64 data at input byte 3"},
      {aHS + "=." + aClaims + ".", "illegal base64 data at input byte " + std::to_string(aHS.size())},
      {aHS + ".e30+.", "illegal base64 data at input byte 3"},  // standard alphabet
      {aHS + "." + aClaims.substr(0, 5) + ".", "illegal base64 data at input byte 4"},
      {b64("[1]") + "." + aClaims + ".", "token header is not a JSON object"},
      {b64("{") + "." + aClaims + ".", "invalid JSON in token header"},
      {aHS + "." + b64("\"x\"") + ".", "token payload is not a JSON object"},
      {aHS + "." + b64("null") + ".", "token payload is not a JSON object"},
      {aHS + "." + b64("{} x") + ".", "invalid JSON in token payload"},
      {aHS + "..", "invalid JSON in token payload"},
  };
  // Each message must match in full, so rewording an error breaks this table.
  for (const auto& c : aCases) {
    auto aJWT = ParseJWTUnverified(c.token);
    ASSERT_FALSE(aJWT.ok()) << c.token;
    EXPECT_EQ(aJWT.error().text(), c.error) << c.token;
  }
}

// ---- HS256 ----

TEST(SignHS256, MatchesKnownVectors) {
  // Header, payload and key of the JWS standard's HS256 example; the empty-key
  // and jwt.io signatures were computed with openssl dgst -sha256 -hmac.
  const std::string aHeader = "{\"typ\":\"JWT\",\r\n \"alg\":\"HS256\"}";
  const std::string aPayload = "{\"iss\":\"joe\",\r\n \"exp\":1300819380,\r\n \"http://example.com/is_root\":true}";
  const std::string aInput =
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ";
  auto aKey = DecodeBase64RawURL("AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow");
  ASSERT_TRUE(aKey.has_value());
  EXPECT_EQ(SignHS256(aHeader, aPayload, *aKey), aInput + ".dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  // An empty key must still yield a MAC rather than the empty failure string; this relies on
  // SignHS256 passing a non-null key pointer.
  EXPECT_EQ(SignHS256(aHeader, aPayload, ""), aInput + ".lcpVlGNMn6Ete26vuf-XD3aHLfR9KErzFEzJMAxfDHs");
  EXPECT_EQ(SignHS256(R"({"alg":"HS256","typ":"JWT"})", R"({"sub":"1234567890","name":"John Doe","iat":1516239022})",
                      "your-256-bit-secret"),
            "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
            "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ."
            "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c");
}

// ---- JWE ----

class JWETest : public ::testing::Test {
 protected:
  // Runs once before the suite. -RSAPublicKey_out writes the PKCS#1 form that EncryptJWERSAOAEP
  // requires, and the PEM private key is loaded for decrypting. A failing ASSERT here ends set-up
  // early.
  static void SetUpTestSuite() {
    sTemp = new testing::TempDir("jose_test");
    sDir = sTemp->Path().string();
    std::string aCommand = "openssl genrsa -out " + sDir + "/key.pem 2048 2>/dev/null && openssl rsa -in " + sDir +
                           "/key.pem -RSAPublicKey_out -outform DER -out " + sDir + "/pub.der 2>/dev/null";
    ASSERT_EQ(std::system(aCommand.c_str()), 0) << aCommand;
    sPublicDER = readFile(sDir + "/pub.der");
    FILE* aFile = fopen((sDir + "/key.pem").c_str(), "r");
    ASSERT_NE(aFile, nullptr);
    sPrivate = PEM_read_PrivateKey(aFile, nullptr, nullptr, nullptr);
    fclose(aFile);
    ASSERT_NE(sPrivate, nullptr);
  }
  // Runs once after the last test and releases the key and the TempDir object.
  static void TearDownTestSuite() {
    EVP_PKEY_free(sPrivate);
    sPrivate = nullptr;
    delete sTemp;
    sTemp = nullptr;
  }

  // Same OAEP parameters as rsaOAEPEncrypt, SHA-1 for digest and MGF1; the first decrypt call only
  // sizes the output, and any failed step gives nullopt.
  static std::optional<std::string> rsaOAEPDecrypt(const std::string& pData) {
    EVP_PKEY_CTX* aCtx = EVP_PKEY_CTX_new(sPrivate, nullptr);
    size_t aLen = 0;
    bool aOK = EVP_PKEY_decrypt_init(aCtx) == 1 && EVP_PKEY_CTX_set_rsa_padding(aCtx, RSA_PKCS1_OAEP_PADDING) == 1 &&
               EVP_PKEY_CTX_set_rsa_oaep_md(aCtx, EVP_sha1()) == 1 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md(aCtx, EVP_sha1()) == 1 &&
               EVP_PKEY_decrypt(aCtx, nullptr, &aLen, u(pData), pData.size()) == 1;
    std::string aOut(aLen, '\0');
    aOK = aOK && EVP_PKEY_decrypt(aCtx, reinterpret_cast<unsigned char*>(aOut.data()), &aLen, u(pData),
                                  pData.size()) == 1;
    EVP_PKEY_CTX_free(aCtx);
    if (!aOK) return std::nullopt;
    aOut.resize(aLen);
    return aOut;
  }

  // The script is rewritten on each call and run with kind, key file and token as arguments in
  // single quotes; a compact token holds only base64url characters and dots.
  static std::string jwcryptoDecrypt(const std::string& pKind, const std::string& pKeyFile, const std::string& pToken,
                                     int* pStatus) {
    std::ofstream(sDir + "/check.py") << sJwcryptoScript;
    return runCommand("/usr/bin/python3 " + sDir + "/check.py " + pKind + " '" + pKeyFile + "' '" + pToken + "'",
                      pStatus);
  }

  // static inline members shared by every test of the suite, living from set-up to tear-down.
  static inline testing::TempDir* sTemp = nullptr;
  static inline std::string sDir;
  static inline std::string sPublicDER;
  static inline EVP_PKEY* sPrivate = nullptr;
};

// An empty text, a short JSON text, and 1003 bytes ending in a NUL and bytes above 0x7F; the
// explicit length 3 keeps the NUL.
const std::string sPlaintexts[] = {
    "",
    R"({"endpointHash":"x","iat":1700000000})",
    std::string(1000, 'p') + std::string("\0\xff\x80", 3),
};

TEST_F(JWETest, RSAOAEPRoundTripsAndHeaderIsExact) {
  for (const auto& aPlain : sPlaintexts) {
    // The kid holds '/', '+' and '=', which must appear unchanged in the header; the empty kid
    // must leave the member out.
    for (std::string aKid : {"k/ey+ID=", ""}) {
      auto aToken = EncryptJWERSAOAEP(aPlain, sPublicDER, aKid);
      ASSERT_TRUE(aToken.ok()) << aToken.error().text();
      auto aParts = splitDots(*aToken);
      ASSERT_EQ(aParts.size(), 5u) << *aToken;
      EXPECT_EQ(unb64(aParts[0]), aKid.empty() ? R"({"alg":"RSA-OAEP","enc":"A128GCM"})"
                                               : R"({"alg":"RSA-OAEP","enc":"A128GCM","kid":")" + aKid + "\"}");
      // The second segment must unwrap with the private key to 16 bytes, the A128GCM key size.
      auto aCEK = rsaOAEPDecrypt(unb64(aParts[1]));
      ASSERT_TRUE(aCEK.has_value());
      EXPECT_EQ(aCEK->size(), 16u);
      std::string aIV = unb64(aParts[2]);
      std::string aTag = unb64(aParts[4]);
      EXPECT_EQ(aIV.size(), 12u);
      EXPECT_EQ(aTag.size(), 16u);
      // The additional data is the encoded first segment as text, exactly as gcmSeal received it.
      auto aOpened = gcmOpen(*aCEK, aIV, unb64(aParts[3]), aParts[0], aTag);
      ASSERT_TRUE(aOpened.has_value());
      EXPECT_EQ(*aOpened, aPlain);
      // The header is bound as additional data.
      EXPECT_FALSE(gcmOpen(*aCEK, aIV, unb64(aParts[3]), aParts[0] + "x", aTag).has_value());
    }
  }
}

TEST_F(JWETest, EncryptionsDifferEachTime) {
  const std::string aPlain = sPlaintexts[1];
  auto aRSA1 = EncryptJWERSAOAEP(aPlain, sPublicDER, "kid");
  auto aRSA2 = EncryptJWERSAOAEP(aPlain, sPublicDER, "kid");
  const std::string aKey(32, 'k');
  auto aKW1 = EncryptJWEA256GCMKW(aPlain, aKey);
  auto aKW2 = EncryptJWEA256GCMKW(aPlain, aKey);
  ASSERT_TRUE(aRSA1.ok() && aRSA2.ok() && aKW1.ok() && aKW2.ok());
  // Parts 1 to 4 (key, IV, ciphertext, tag) must differ between two calls; part 0 is skipped
  // because the RSA header is the same each time.
  for (auto [a, b] : {std::pair{*aRSA1, *aRSA2}, std::pair{*aKW1, *aKW2}}) {
    auto aParts1 = splitDots(a), aParts2 = splitDots(b);
    ASSERT_EQ(aParts1.size(), 5u);
    ASSERT_EQ(aParts2.size(), 5u);
    for (size_t i = 1; i < 5; i++) EXPECT_NE(aParts1[i], aParts2[i]) << "part " << i;
  }
}

TEST_F(JWETest, RSAOAEPRejectsBadKeys) {
  // Empty input, non-DER text, a key one byte short and a key with one trailing byte; the last
  // parses but fails the trailing-data check.
  const std::string aBadKeys[] = {"", "garbage", sPublicDER.substr(0, sPublicDER.size() - 1), sPublicDER + "x"};
  for (const auto& aKey : aBadKeys) {
    // A non-empty Error converts to true, so true means the key was refused.
    EXPECT_TRUE(CheckRSAPublicKeyPKCS1(aKey));
    auto aToken = EncryptJWERSAOAEP("x", aKey, "kid");
    ASSERT_FALSE(aToken.ok());
    EXPECT_EQ(aToken.error().text().rfind("cannot parse RSA public key: ", 0), 0u) << aToken.error().text();
  }
  // The genuine key gives a default Error, which is false.
  EXPECT_FALSE(CheckRSAPublicKeyPKCS1(sPublicDER));
}

TEST_F(JWETest, RSAOAEPRejectsSubjectPublicKeyInfo) {
  // -pubout writes SubjectPublicKeyInfo; the same key in that wrapper must be refused, as only
  // PKCS#1 is parsed.
  std::string aCommand = "openssl rsa -in " + sDir + "/key.pem -pubout -outform DER -out " + sDir + "/spki.der 2>/dev/null";
  ASSERT_EQ(std::system(aCommand.c_str()), 0);
  EXPECT_FALSE(EncryptJWERSAOAEP("x", readFile(sDir + "/spki.der"), "kid").ok());
}

TEST_F(JWETest, A256GCMKWRoundTripsAndHeaderIsExact) {
  std::string aKey;
  // Key bytes 3, 10, 17 and so on up to 220 at i = 31, so the key is not uniform.
  for (int i = 0; i < 32; i++) aKey += (char)(i * 7 + 3);
  for (const auto& aPlain : sPlaintexts) {
    auto aToken = EncryptJWEA256GCMKW(aPlain, aKey);
    ASSERT_TRUE(aToken.ok()) << aToken.error().text();
    auto aParts = splitDots(*aToken);
    ASSERT_EQ(aParts.size(), 5u) << *aToken;
    std::string aHeaderText = unb64(aParts[0]);
    // The header is parsed only to pull out iv and tag, then compared as text so the member order
    // alg, enc, iv, tag stays fixed.
    auto aHeader = nlohmann::json::parse(aHeaderText);
    ASSERT_TRUE(aHeader["iv"].is_string() && aHeader["tag"].is_string()) << aHeaderText;
    const std::string aWrapIV64 = aHeader["iv"], aWrapTag64 = aHeader["tag"];
    EXPECT_EQ(aHeaderText,
              R"({"alg":"A256GCMKW","enc":"A256GCM","iv":")" + aWrapIV64 + R"(","tag":")" + aWrapTag64 + "\"}");
    EXPECT_EQ(unb64(aWrapIV64).size(), 12u);
    // The wrapped key opens under the caller's key with the header's iv and tag and empty
    // additional data, as EncryptJWEA256GCMKW sealed it.
    auto aCEK = gcmOpen(aKey, unb64(aWrapIV64), unb64(aParts[1]), "", unb64(aWrapTag64));
    ASSERT_TRUE(aCEK.has_value());
    EXPECT_EQ(aCEK->size(), 32u);
    EXPECT_EQ(unb64(aParts[2]).size(), 12u);
    EXPECT_EQ(unb64(aParts[4]).size(), 16u);
    auto aOpened = gcmOpen(*aCEK, unb64(aParts[2]), unb64(aParts[3]), aParts[0], unb64(aParts[4]));
    ASSERT_TRUE(aOpened.has_value());
    EXPECT_EQ(*aOpened, aPlain);
  }
}

TEST_F(JWETest, A256GCMKWNeedsA32ByteKey) {
  // 16 is a valid AES key size but is still refused: only exactly 32 bytes is accepted.
  for (size_t aSize : {0, 16, 31, 33}) {
    auto aToken = EncryptJWEA256GCMKW("x", std::string(aSize, 'k'));
    ASSERT_FALSE(aToken.ok()) << aSize;
    EXPECT_EQ(aToken.error().text(), "A256GCMKW key must be 32 bytes");
  }
}

TEST_F(JWETest, JwcryptoDecryptsBothForms) {
  // Skipped rather than failed when python3 or the module is absent.
  if (!haveJwcrypto()) GTEST_SKIP() << "python3 with jwcrypto not available";
  const std::string aPlain = sPlaintexts[1];
  auto aRSA = EncryptJWERSAOAEP(aPlain, sPublicDER, "kid1");
  ASSERT_TRUE(aRSA.ok());
  int aStatus = 0;
  // jwcrypto receives the PEM private key file written during set-up.
  EXPECT_EQ(jwcryptoDecrypt("rsa", sDir + "/key.pem", *aRSA, &aStatus), aPlain);
  EXPECT_EQ(aStatus, 0);

  std::string aKey(32, '\0');
  for (int i = 0; i < 32; i++) aKey[i] = (char)(255 - i);
  // The script reads the oct key file as base64url text for the k member, so the file holds the
  // encoded key, bytes 255 down to 224.
  std::ofstream(sDir + "/oct.txt") << b64(aKey);
  auto aKW = EncryptJWEA256GCMKW(aPlain, aKey);
  ASSERT_TRUE(aKW.ok());
  EXPECT_EQ(jwcryptoDecrypt("oct", sDir + "/oct.txt", *aKW, &aStatus), aPlain);
  EXPECT_EQ(aStatus, 0);
}

}  // namespace
}  // namespace platform
