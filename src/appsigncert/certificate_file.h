// The signing certificate in a certificate file or keystore, chosen by the
// end of the file's name.
#pragma once

#include <string>

#include "common/error.h"
#include "platform/tls_dial.h"

namespace appsigncert {

// True when the path names a keystore: it ends with ".keystore" or ".jks"
// (case matters).
bool IsKeystorePath(const std::string& pPath);

// The certificate and the exact DER bytes it was read from.
struct SigningCertificate {
  platform::Certificate Certificate;
  std::string DER;
};

// The bytes of a file by kind: with pKeystore and an alias a JKS store, with
// pKeystore and no alias a PKCS#12 file, ".pem" the first PEM block, anything
// else DER. pStorePassword empty: none given.
common::Result<SigningCertificate> ParseSigningCertificate(const std::string& pPath, const std::string& pData,
                                                           bool pKeystore, const std::string& pStorePassword,
                                                           const std::string& pAlias);

// Reads the file whole, then as above.
common::Result<SigningCertificate> ReadSigningCertificate(const std::string& pPath, bool pKeystore,
                                                          const std::string& pStorePassword,
                                                          const std::string& pAlias);

}  // namespace appsigncert
