/*
 * Reads an app signing certificate out of raw file bytes in one of four encodings and returns it
 * together with the DER bytes it came from. ParseSigningCertificate picks the decoder. Keystores
 * go to the JKS reader when an alias is given and to the PKCS#12 reader otherwise. Other paths are
 * read as PEM or as plain DER, chosen by their suffix. Each decoder ends in the same DER
 * certificate parse, so a success carries both the parsed certificate and its exact source bytes,
 * and ReadSigningCertificate only adds reading the whole file first.
 */
#include "appsigncert/certificate_file.h"

#include <optional>
#include <set>

#include "platform/jks.h"
#include "platform/pkcs12.h"
#include "platform/system.h"

namespace appsigncert {
namespace {

using common::Fail;
using common::Result;

// Compares only the tail, so "app.jks" matches ".jks". A text shorter than the suffix is rejected
// before the size subtraction could wrap.
bool endsWith(const std::string& pText, std::string_view pSuffix) {
  return pText.size() >= pSuffix.size() && pText.compare(pText.size() - pSuffix.size(), pSuffix.size(), pSuffix) == 0;
}

Result<SigningCertificate> fromJKS(const std::string& pData, const std::string& pStorePassword,
                                   const std::string& pAlias) {
  // The digest is checked only against a password the user gave.
  std::optional<std::string_view> aPassword;
  // An empty password leaves aPassword unset, so the parser gets no password at all.
  if (!pStorePassword.empty()) aPassword = pStorePassword;
  auto aStore = platform::ParseJKS(pData, aPassword);
  if (!aStore) return Fail(aStore.error().text() + " (store password may be incorrect)");

  // Collects each alias that does not match, sorted and deduplicated by the set, for the error
  // message.
  std::set<std::string> aAliases;
  // The first entry whose alias matches decides the result; later entries with the same alias are
  // never looked at.
  for (const auto& aEntry : aStore->PrivateKeys) {
    if (aEntry.Alias != pAlias) {
      aAliases.insert(aEntry.Alias);
      continue;
    }
    if (aEntry.Chain.empty()) return Fail("key alias has no associated certificate chain");
    // Only the first certificate of the chain is parsed and returned.
    const std::string& aDER = aEntry.Chain[0].DER;
    if (aDER.empty()) return Fail("key alias has no associated certificate");
    auto aCert = platform::ParseCertificateDER(aDER);
    if (!aCert) return Fail("keystore certificate could not be parsed");
    return SigningCertificate{*aCert, aDER};
  }
  std::string aList;
  // Joins the aliases with ", ", so {"b","a"} gives "a, b". A store with no private keys gives an
  // empty list.
  for (const auto& a : aAliases) aList += (aList.empty() ? "" : ", ") + a;
  return Fail("key alias " + pAlias + " not found, options are: " + aList);
}

Result<SigningCertificate> fromPKCS12(const std::string& pData, const std::string& pStorePassword) {
  auto aDER = platform::ReadPKCS12Certificate(pData, pStorePassword);
  if (!aDER) {
    const std::string& aText = aDER.error().text();
    // A reading failure gets a hint, since a JKS file given without an alias lands in this PKCS#12
    // reader.
    if (aText.find("error reading") != std::string::npos)
      return Fail(aText + " (use -alias if file might be in Java JKS format)");
    return aDER.error();
  }
  auto aCert = platform::ParseCertificateDER(*aDER);
  if (!aCert) return aCert.error();
  return SigningCertificate{*aCert, *aDER};
}

Result<SigningCertificate> fromPEM(const std::string& pData) {
  auto aBlock = platform::FirstPEMBlock(pData);
  if (!aBlock) return Fail("PEM file could not be decoded");
  auto aCert = platform::ParseCertificateDER(aBlock->bytes);
  if (!aCert) return Fail("decoded PEM certificate not in DER format: " + aCert.error().text());
  return SigningCertificate{*aCert, aBlock->bytes};
}

Result<SigningCertificate> fromDER(const std::string& pData) {
  auto aCert = platform::ParseCertificateDER(pData);
  if (!aCert) return Fail("certificate not in DER format: " + aCert.error().text());
  return SigningCertificate{*aCert, pData};
}

}  // namespace

bool IsKeystorePath(const std::string& pPath) { return endsWith(pPath, ".keystore") || endsWith(pPath, ".jks"); }

Result<SigningCertificate> ParseSigningCertificate(const std::string& pPath, const std::string& pData, bool pKeystore,
                                                   const std::string& pStorePassword, const std::string& pAlias) {
  // With pKeystore set, only whether an alias was given decides between JKS and PKCS#12.
  if (pKeystore) return pAlias.empty() ? fromPKCS12(pData, pStorePassword) : fromJKS(pData, pStorePassword, pAlias);
  // The suffix test is case-sensitive, so "cert.PEM" is read as DER.
  if (endsWith(pPath, ".pem")) return fromPEM(pData);
  return fromDER(pData);
}

Result<SigningCertificate> ReadSigningCertificate(const std::string& pPath, bool pKeystore,
                                                  const std::string& pStorePassword, const std::string& pAlias) {
  auto aData = platform::ReadWholeFile(pPath);
  if (!aData) return aData.error();
  return ParseSigningCertificate(pPath, *aData, pKeystore, pStorePassword, pAlias);
}

}  // namespace appsigncert
