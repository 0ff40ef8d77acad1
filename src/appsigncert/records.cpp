#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <ctime>

#include "appsigncert/appsigncert.h"
#include "common/reply.h"

namespace appsigncert {
namespace {

using common::Fail;

const char* sRecord = "app signing certificate";

Error readString(const nlohmann::json& pObject, const char* pKey, std::string& pOut) {
  return common::member::String(pObject, pKey, pOut, sRecord);
}

Error readBool(const nlohmann::json& pObject, const char* pKey, bool& pOut) {
  return common::member::Bool(pObject, pKey, pOut, sRecord);
}

Error readInt64(const nlohmann::json& pObject, const char* pKey, int64_t& pOut) {
  return common::member::Int64(pObject, pKey, pOut, sRecord);
}

std::string replaceAll(std::string_view pText, char pFrom, char pTo) {
  std::string aOut(pText);
  for (char& c : aOut)
    if (c == pFrom) c = pTo;
  return aOut;
}

}  // namespace

common::ojson ToJSON(const AppSignCertWithInfo& pInfo) {
  common::ojson j = common::ojson::object();
  j["certB64"] = pInfo.CertB64;
  j["updateTime"] = pInfo.UpdateTime;
  j["isAutoRegistration"] = pInfo.IsAutoRegistration;
  j["isDevelopment"] = pInfo.IsDevelopment;
  j["spki"] = pInfo.SPKI;
  j["userName"] = pInfo.UserName;
  j["label"] = pInfo.Label;
  return j;
}

Result<AppSignCertWithInfo> DecodeAppSignCertWithInfo(const nlohmann::json& pValue) {
  if (auto e = common::ExpectObject(pValue, sRecord)) return e;
  AppSignCertWithInfo aInfo;
  if (auto e = readString(pValue, "certB64", aInfo.CertB64)) return e;
  if (auto e = readInt64(pValue, "updateTime", aInfo.UpdateTime)) return e;
  if (auto e = readBool(pValue, "isAutoRegistration", aInfo.IsAutoRegistration)) return e;
  if (auto e = readBool(pValue, "isDevelopment", aInfo.IsDevelopment)) return e;
  if (auto e = readString(pValue, "spki", aInfo.SPKI)) return e;
  if (auto e = readString(pValue, "userName", aInfo.UserName)) return e;
  if (auto e = readString(pValue, "label", aInfo.Label)) return e;
  return aInfo;
}

Result<std::map<std::string, AppSignCertWithInfo>> DecodeAppSignCertInfoMap(std::string_view pText) {
  auto aParsed = common::DecodeReply(pText);
  if (!aParsed) return aParsed.error();
  std::map<std::string, AppSignCertWithInfo> aMap;
  if (aParsed->is_null()) return aMap;  // an account without any
  if (auto e = common::ExpectObject(*aParsed, "app signing certificates")) return e;
  for (const auto& [aKey, aValue] : aParsed->items()) {
    auto aInfo = DecodeAppSignCertWithInfo(aValue);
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
  std::string aOut = aHex ? aHex : "";
  OPENSSL_free(aHex);
  return aOut;
}

std::string FingerprintHyphenForm(std::string_view pFingerprint) { return replaceAll(pFingerprint, ':', '-'); }
std::string FingerprintColonForm(std::string_view pFingerprint) { return replaceAll(pFingerprint, '-', ':'); }

std::string ShortenSPKI(const std::string& pSPKI) {
  if (pSPKI.size() <= 70) return pSPKI;
  return pSPKI.substr(0, 32) + "..." + pSPKI.substr(pSPKI.size() - 32);
}

std::string FormatExpiryDate(int64_t pUnixSeconds) {
  static const char* const sMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t aTime = (time_t)pUnixSeconds;
  struct tm aTm {};
  if (!gmtime_r(&aTime, &aTm)) return "";
  char aBuf[32];
  snprintf(aBuf, sizeof aBuf, "%02d %s %04d", aTm.tm_mday, sMonths[aTm.tm_mon], aTm.tm_year + 1900);
  return aBuf;
}

}  // namespace appsigncert
