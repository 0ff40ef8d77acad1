#include "appsigncert/appsigncert.h"

#include "appsigncert/certificate_file.h"
#include "common/confirm.h"
#include "common/http.h"
#include "common/listing.h"
#include "common/output.h"
#include "platform/base64.h"
#include "platform/system.h"
#include "platform/url.h"

namespace appsigncert {
namespace {

using common::Fail;
using common::Println;

// Reads of this service report the status alone, whatever the body says.
using common::CheckStatus;

Error printCertificate(const std::string& pKey, const AppSignCertWithInfo& pInfo) {
  size_t aBad = 0;
  auto aDER = platform::DecodeBase64Std(pInfo.CertB64, &aBad);
  if (!aDER) return Fail("certificate not in base64: illegal base64 data at input byte " + std::to_string(aBad));
  auto aCert = platform::ParseCertificateDER(*aDER);
  if (!aCert) return Fail("certificate not in DER format: " + aCert.error().text());

  // Appended in order: prepending to a temporary trips GCC 12's -Wrestrict at -O3.
  std::string aLine = " ";
  aLine += FingerprintColonForm(pKey);
  if (!pInfo.Label.empty()) aLine += " (" + pInfo.Label + ")";
  Println(aLine);
  Println("   Subject: " + aCert->Subject());
  Println("   Expiry: " + FormatExpiryDate(aCert->NotAfter()));
  if (pInfo.IsAutoRegistration) Println("   Auto-Registering");
  if (pInfo.IsDevelopment) Println("   Development");
  if (!pInfo.SPKI.empty()) Println("   SPKI: " + ShortenSPKI(pInfo.SPKI));
  if (pInfo.UpdateTime != 0) Println("   Updated: " + platform::FormatLocalTime(pInfo.UpdateTime));
  if (!pInfo.UserName.empty()) Println("   Added By: " + pInfo.UserName);
  return {};
}

}  // namespace

Error AddAppSignCert(const common::ManagementToken& pToken, const std::string& pPath, bool pKeystore,
                     bool pAutoRegistration, bool pDevelopment, const std::string& pStorePassword,
                     const std::string& pAlias, const std::string& pLabel) {
  auto aCert = ReadSigningCertificate(pPath, pKeystore, pStorePassword, pAlias);
  if (!aCert) return aCert.error();
  std::string aFingerprint = Fingerprint(aCert->DER);

  AppSignCertWithInfo aInfo;
  aInfo.CertB64 = platform::Base64Std(aCert->DER);
  aInfo.IsAutoRegistration = pAutoRegistration;
  aInfo.IsDevelopment = pDevelopment;
  aInfo.Label = pLabel;
  std::string aBody = common::EncodeJSON(ToJSON(aInfo));

  auto aSegment = platform::PathSegment(FingerprintHyphenForm(aFingerprint), "fingerprint");
  if (!aSegment) return aSegment.error();
  auto aResponse = common::DoHTTPRequest(pToken, "PUT", "/appsigncertsinfo/" + *aSegment + "/", aBody);
  if (aResponse.error) return aResponse.error;
  if (aResponse.status != 200) {
    std::string aMessage = common::GetResponseErrorMessage(aResponse.body);
    if (aMessage.empty()) aMessage = common::ReasonPhrase(aResponse.status);
    return Fail("error: " + aMessage + ", while adding app signing certificate " + aFingerprint);
  }
  Println("successfully added " + aFingerprint);
  return {};
}

Error ListAppSignCerts(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/appsigncertsinfo/");
  if (auto e = CheckStatus(aResponse, "getting app signing certificates")) return e;
  auto aCerts = DecodeAppSignCertInfoMap(aResponse.body);
  if (!aCerts) return aCerts.error();
  Println(common::CountHeader(aCerts->size(), "app signing certificates"));
  for (const auto& [aKey, aInfo] : *aCerts)
    if (auto e = printCertificate(aKey, aInfo)) return e;
  return {};
}

Error RemoveAppSignCert(const common::ManagementToken& pToken, const std::string& pFingerprint) {
  if (!pToken.CanChange()) return Fail("remove requires an admin or delegate role");
  auto aSegment = platform::PathSegment(FingerprintHyphenForm(pFingerprint), "remove option");
  if (!aSegment) return aSegment.error();
  if (auto e = common::Confirm(
          &pToken, {common::ImpactWarning("removing an app signing certificate")},
          "removal of app signing certificate aborted"))
    return e;
  auto aResponse = common::DoHTTPRequest(pToken, "DELETE", "/appsigncerts/" + *aSegment + "/");
  if (aResponse.error) return aResponse.error;
  if (aResponse.status == 200) {
    Println("successfully removed app signing certificate with fingerprint " + pFingerprint);
    return {};
  }
  std::string aMessage = common::GetResponseErrorMessage(aResponse.body);
  if (!aMessage.empty()) return Fail("error: " + aMessage);
  if (aResponse.status == 404) return Fail("certificate with fingerprint " + pFingerprint + " could not be found");
  return Fail("error: " + common::ReasonPhrase(aResponse.status) + ", while removing an app signing certificate");
}

}  // namespace appsigncert
