#include "appattest/auth_key.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/base64.h"
#include "platform/openssl_error.h"
#include "platform/system.h"
#include "platform/tls_dial.h"

namespace appattest {
namespace {

using common::Fail;

constexpr const char* sKeyPrefix = "AuthKey_";
constexpr const char* sKeyExtension = ".p8";

std::string extension(const std::string& pName) {
  size_t aDot = pName.rfind('.');
  return aDot == std::string::npos ? "" : pName.substr(aDot);
}

common::Error checkPKCS8(const std::string& pDER) {
  ERR_clear_error();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pDER.data());
  PKCS8_PRIV_KEY_INFO* aInfo = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, (long)pDER.size());
  if (!aInfo) return Fail("error parsing PKCS8 file: " + platform::OpenSSLErrorText("not a PKCS#8 private key"));
  EVP_PKEY* aKey = EVP_PKCS82PKEY(aInfo);
  PKCS8_PRIV_KEY_INFO_free(aInfo);
  if (!aKey) return Fail("error parsing PKCS8 file: " + platform::OpenSSLErrorText("unsupported private key"));
  EVP_PKEY_free(aKey);
  ERR_clear_error();
  return {};
}

}  // namespace

common::Result<std::string> AuthKeyID(const std::string& pPath) {
  std::string aName = platform::PathLeaf(pPath);
  if (aName.rfind(sKeyPrefix, 0) != 0 || extension(aName) != sKeyExtension)
    return Fail("filename " + pPath + " not in expected format");
  size_t aStart = pPath.rfind(sKeyPrefix) + std::string(sKeyPrefix).size();
  size_t aEnd = pPath.size() - std::string(sKeyExtension).size();
  return pPath.substr(aStart, aEnd - aStart);
}

common::Result<AuthKey> ReadAuthKeyFile(const std::string& pPath) {
  auto aKeyID = AuthKeyID(pPath);
  if (!aKeyID) return aKeyID.error();
  auto aFile = platform::ReadWholeFile(pPath);
  if (!aFile) return Fail("error reading PKCS8 file: " + aFile.error().text());
  auto aBlock = platform::FirstPEMBlock(*aFile);
  if (!aBlock) return Fail("key file not in correct format (should be .p8 extension)");
  if (auto e = checkPKCS8(aBlock->bytes)) return e;
  return AuthKey{*aKeyID, platform::Base64Std(*aFile)};
}

}  // namespace appattest
