/*
 * Reads a DER PKCS#12 file and returns its single certificate. ReadPKCS12Certificate parses the
 * outer structure, picks the password forms to try and checks the MAC with each. readContents then
 * opens every plain or password-encrypted safe, and walkBags counts keys and certificates through
 * nested bags, keeping the first certificate's DER. Shrouded keys are decrypted only to prove the
 * password, then freed. The legacy provider is loaded before any parsing so that RC2 and 3DES
 * contents can be decrypted.
 */
#include "platform/pkcs12.h"

#include "platform/openssl_error.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <vector>

namespace platform {
namespace {

// Nested safe contents bags are rare; a deeper nesting is hostile.
constexpr int sMaxBagDepth = 8;


// Files from older Java runtimes and tools encrypt with RC2 or 3DES, which
// OpenSSL 3 keeps in its legacy provider. The default provider stays
// available beside it.
// Loaded once, and unloaded at exit so that nothing of it is left behind.
void loadLegacyAlgorithms() {
  // The static is built once, and its deleter unloads the provider when the program exits.
  static const std::unique_ptr<OSSL_PROVIDER, decltype(&OSSL_PROVIDER_unload)> sLegacy = [] {
    std::unique_ptr<OSSL_PROVIDER, decltype(&OSSL_PROVIDER_unload)> aProvider(
        OSSL_PROVIDER_try_load(nullptr, "legacy", 1), OSSL_PROVIDER_unload);
    // A missing legacy provider is not treated as an error: its queued errors are dropped so they
    // cannot become the reason text of a later, unrelated failure.
    ERR_clear_error();
    return aProvider;
  }();
}

// Totals gathered over all safes and nested bags; the caller accepts only exactly one key and one
// certificate.
struct Contents {
  int keys = 0;
  int certs = 0;
  std::string certDER;  // of the first certificate
};

// A password in the form OpenSSL takes it; text may be null with length 0, which OpenSSL treats
// differently from an empty string.
struct Password {
  const char* text;
  int length;
};

// Adds each bag's key or X.509 certificate to pContents, recursing into safe-contents bags with
// pDepth + 1; the first failure stops the whole walk.
Error walkBags(const STACK_OF(PKCS12_SAFEBAG) * pBags, const Password& pPassword, Contents& pContents, int pDepth) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(pBags); i++) {
    const PKCS12_SAFEBAG* aBag = sk_PKCS12_SAFEBAG_value(pBags, i);
    switch (PKCS12_SAFEBAG_get_nid(aBag)) {
      case NID_keyBag:
        pContents.keys++;
        break;
      case NID_pkcs8ShroudedKeyBag: {
        PKCS8_PRIV_KEY_INFO* aKey = PKCS12_decrypt_skey(aBag, pPassword.text, pPassword.length);
        if (!aKey) return Fail("PKCS#12 private key could not be decrypted: " + OpenSSLErrorText("unknown error"));
        PKCS8_PRIV_KEY_INFO_free(aKey);
        pContents.keys++;
        break;
      }
      case NID_certBag: {
        if (PKCS12_SAFEBAG_get_bag_nid(aBag) != NID_x509Certificate) break;
        X509* aCert = PKCS12_SAFEBAG_get1_cert(aBag);
        if (!aCert) return Fail("PKCS#12 certificate could not be parsed: " + OpenSSLErrorText("malformed"));
        // Only the first certificate's DER is kept; later ones are just counted.
        if (++pContents.certs == 1) {
          unsigned char* aBuf = nullptr;
          int n = i2d_X509(aCert, &aBuf);
          if (n > 0) pContents.certDER.assign(reinterpret_cast<char*>(aBuf), (size_t)n);
          OPENSSL_free(aBuf);
        }
        X509_free(aCert);
        // A failed i2d_X509 leaves certDER empty, and that is reported only after the certificate
        // has been freed.
        if (pContents.certs == 1 && pContents.certDER.empty())
          return Fail("PKCS#12 certificate could not be encoded: " + OpenSSLErrorText("malformed"));
        break;
      }
      case NID_safeContentsBag:
        // Top-level bags walk at depth 0, so at most eight nested levels are opened.
        if (pDepth >= sMaxBagDepth) return Fail("PKCS#12 bags are nested too deeply");
        if (auto e = walkBags(PKCS12_SAFEBAG_get0_safes(aBag), pPassword, pContents, pDepth + 1)) return e;
        break;
      default:
        break;  // CRLs and secrets say nothing about the key pair
    }
  }
  return {};
}

Result<Contents> readContents(PKCS12* pP12, const Password& pPassword) {
  std::unique_ptr<STACK_OF(PKCS7), void (*)(STACK_OF(PKCS7)*)> aSafes(
      PKCS12_unpack_authsafes(pP12), [](STACK_OF(PKCS7) * s) { sk_PKCS7_pop_free(s, PKCS7_free); });
  if (!aSafes) return Fail("PKCS#12 contents could not be read: " + OpenSSLErrorText("malformed contents"));
  Contents aContents;
  for (int i = 0; i < sk_PKCS7_num(aSafes.get()); i++) {
    PKCS7* aSafe = sk_PKCS7_value(aSafes.get(), i);
    STACK_OF(PKCS12_SAFEBAG)* aBags = nullptr;
    int aType = OBJ_obj2nid(aSafe->type);
    if (aType == NID_pkcs7_data) {
      aBags = PKCS12_unpack_p7data(aSafe);
      if (!aBags) return Fail("PKCS#12 contents could not be read: " + OpenSSLErrorText("malformed contents"));
    } else if (aType == NID_pkcs7_encrypted) {
      aBags = PKCS12_unpack_p7encdata(aSafe, pPassword.text, pPassword.length);
      if (!aBags) return Fail("PKCS#12 contents could not be decrypted: " + OpenSSLErrorText("unknown error"));
    } else {
      continue;  // public-key enveloped contents cannot be opened with a password
    }
    Error e = walkBags(aBags, pPassword, aContents, 0);
    // The bag list is freed before the error check so that a failed walk does not leak it.
    sk_PKCS12_SAFEBAG_pop_free(aBags, PKCS12_SAFEBAG_free);
    if (e) return e;
  }
  return aContents;
}

}  // namespace

Result<std::string> ReadPKCS12Certificate(std::string_view pData, std::string_view pPassword) {
  loadLegacyAlgorithms();
  ERR_clear_error();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pData.data());
  // d2i takes a long length, so larger inputs are refused before the cast.
  if (pData.size() > (size_t)LONG_MAX) return Fail("error reading PKCS#12 data: too large");
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> aP12(d2i_PKCS12(nullptr, &p, (long)pData.size()), PKCS12_free);
  if (!aP12) return Fail("error reading PKCS#12 data: " + OpenSSLErrorText("not PKCS#12"));
  // d2i stops at the end of the first DER object; bytes after it are refused rather than ignored.
  if (p != reinterpret_cast<const unsigned char*>(pData.data()) + pData.size())
    return Fail("error reading PKCS#12 data: trailing data");

  std::string aText(pPassword);
  // An empty password is written by some tools as no bytes at all and by
  // others as a lone terminator; the MAC tells which one this file used.
  std::vector<Password> aCandidates;
  if (aText.empty()) aCandidates = {{nullptr, 0}, {"", 0}};
  else aCandidates = {{aText.c_str(), (int)aText.size()}};

  // Without a MAC, nothing separates a wrong password from a right one beforehand, so each
  // candidate is tried on the contents and the first failure is kept.
  bool aHasMAC = PKCS12_mac_present(aP12.get()) == 1;
  Error aFirstError;
  for (const auto& aPassword : aCandidates) {
    if (aHasMAC && PKCS12_verify_mac(aP12.get(), aPassword.text, aPassword.length) != 1) {
      ERR_clear_error();
      continue;
    }
    auto aContents = readContents(aP12.get(), aPassword);
    if (!aContents) {
      if (aHasMAC) return aContents.error();  // the password was right
      if (!aFirstError) aFirstError = aContents.error();
      continue;
    }
    // For example, two.p12 yields 2 keys and 4 certificates and the message ends "not 2 keys and 4
    // certificates".
    if (aContents->keys != 1 || aContents->certs != 1)
      return Fail("PKCS#12 file must hold exactly one private key and one certificate, not " +
                  std::to_string(aContents->keys) + (aContents->keys == 1 ? " key and " : " keys and ") +
                  std::to_string(aContents->certs) + (aContents->certs == 1 ? " certificate" : " certificates"));
    return std::move(aContents->certDER);
  }
  // Reached only when every candidate failed. Without a MAC, the first contents error is returned;
  // with one, the MAC mismatch becomes the password message.
  if (aFirstError) return aFirstError;
  return Fail("PKCS#12 decryption password incorrect");
}

}  // namespace platform
