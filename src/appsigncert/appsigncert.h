// App signing certificates of the account's Android apps: adding one from a
// certificate file or keystore, listing them, removing one by fingerprint.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "common/management_token.h"
#include "common/members.h"

namespace appsigncert {

using common::Error;
using common::Result;

struct AppSignCertWithInfo {
  std::string CertB64;     // standard base64 of the DER
  int64_t UpdateTime = 0;  // Unix seconds, set by the service
  bool IsAutoRegistration = false;
  bool IsDevelopment = false;
  std::string SPKI;      // given by the service
  std::string UserName;  // given by the service
  std::string Label;
};

constexpr auto Members(const AppSignCertWithInfo*) {
  using common::Field;
  using R = AppSignCertWithInfo;
  return common::MemberTable("app signing certificate", Field("certB64", &R::CertB64),
                             Field("updateTime", &R::UpdateTime), Field("isAutoRegistration", &R::IsAutoRegistration),
                             Field("isDevelopment", &R::IsDevelopment), Field("spki", &R::SPKI),
                             Field("userName", &R::UserName), Field("label", &R::Label));
}

// Every key written, in field order.
inline common::ojson ToJSON(const AppSignCertWithInfo& pInfo) { return common::EncodeRecord(pInfo); }
// The reply of GET /appsigncertsinfo/: fingerprint (hyphen form) to record.
Result<std::map<std::string, AppSignCertWithInfo>> DecodeAppSignCertInfoMap(std::string_view pText);

// First 8 bytes of the SHA-256 of the DER, as "0A:1B:2C:3D:4E:5F:60:71".
std::string Fingerprint(std::string_view pDER);
// Colons to hyphens, as fingerprints appear in paths and reply keys.
std::string FingerprintHyphenForm(std::string_view pFingerprint);
std::string FingerprintColonForm(std::string_view pFingerprint);

// The service's texts shortened for a line: more than 70 characters become
// the first 32, "..." and the last 32.
std::string ShortenSPKI(const std::string& pSPKI);
// "05 Mar 2031", in UTC.
std::string FormatExpiryDate(int64_t pUnixSeconds);

Error AddAppSignCert(const common::ManagementToken& pToken, const std::string& pPath, bool pKeystore,
                     bool pAutoRegistration, bool pDevelopment, const std::string& pStorePassword,
                     const std::string& pAlias, const std::string& pLabel);
Error ListAppSignCerts(const common::ManagementToken& pToken);
Error RemoveAppSignCert(const common::ManagementToken& pToken, const std::string& pFingerprint);

}  // namespace appsigncert
