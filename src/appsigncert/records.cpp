/*
 * Decodes the server's map of app signing certificates and formats certificate values for display.
 * It produces SHA-256 fingerprints in colon or hyphen form, shortened SPKI strings and UTC expiry
 * dates. The functions are independent and keep no state.
 */
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <ctime>

#include "appsigncert/appsigncert.h"
#include "common/reply.h"

namespace appsigncert {
namespace {

using common::Fail;

std::string replaceAll(std::string_view pText, char pFrom, char pTo) {
  std::string aOut(pText);
  for (char& c : aOut)
    if (c == pFrom) c = pTo;
  return aOut;
}

}  // namespace

// Null means no certificates and yields an empty map. Any other non-object fails, and the first
// entry that fails to decode aborts the whole map.
Result<std::map<std::string, AppSignCertWithInfo>> DecodeAppSignCertInfoMap(std::string_view pText) {
  auto aParsed = common::DecodeReply(pText);
  if (!aParsed) return aParsed.error();
  std::map<std::string, AppSignCertWithInfo> aMap;
  if (aParsed->is_null()) return aMap;  // an account without any
  if (auto e = common::ExpectObject(*aParsed, "app signing certificates")) return e;
  // An entry's errors name the record alone, not the entry: no generic map decoding.
  for (const auto& [aKey, aValue] : aParsed->items()) {
    auto aInfo = common::DecodeRecord<AppSignCertWithInfo>(aValue);
    if (!aInfo) return aInfo.error();
    aMap[aKey] = std::move(*aInfo);
  }
  return aMap;
}

std::string Fingerprint(std::string_view pDER) {
  unsigned char aDigest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(pDER.data()), pDER.size(), aDigest);
  // The first eight bytes, upper-case hex pairs joined by colons.
  char* aHex = OPENSSL_buf2hexstr(aDigest, 8);
  // A null return from the hex conversion gives an empty string. Otherwise the 8 bytes give 8
  // pairs and 7 colons, 23 characters in all.
  std::string aOut = aHex ? aHex : "";
  OPENSSL_free(aHex);
  return aOut;
}

// Swaps separators only, so "AB:CD" becomes "AB-CD" and back; no other character is touched.
std::string FingerprintHyphenForm(std::string_view pFingerprint) { return replaceAll(pFingerprint, ':', '-'); }
std::string FingerprintColonForm(std::string_view pFingerprint) { return replaceAll(pFingerprint, '-', ':'); }

std::string ShortenSPKI(const std::string& pSPKI) {
  // Strings of up to 70 characters pass unchanged. A 100-character string becomes its first 32
  // characters, "..." and its last 32, 67 characters in all.
  if (pSPKI.size() <= 70) return pSPKI;
  return pSPKI.substr(0, 32) + "..." + pSPKI.substr(pSPKI.size() - 32);
}

std::string FormatExpiryDate(int64_t pUnixSeconds) {
  static const char* const sMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t aTime = (time_t)pUnixSeconds;
  struct tm aTm {};
  // The date is taken in UTC, so 0 gives "01 Jan 1970". A time that gmtime_r cannot convert yields
  // an empty string.
  if (!gmtime_r(&aTime, &aTm)) return "";
  char aBuf[32];
  snprintf(aBuf, sizeof aBuf, "%02d %s %04d", aTm.tm_mday, sMonths[aTm.tm_mon], aTm.tm_year + 1900);
  return aBuf;
}

}  // namespace appsigncert
