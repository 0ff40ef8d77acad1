// Certificates of the API domains: connecting, public-key pins, the iOS
// support warning, redirect and chain displays, and pins by pin type.
#pragma once

#include <string>

#include "common/error.h"
#include "common/management_token.h"
#include "platform/tls_dial.h"

namespace pin {

using common::Error;
using common::Result;

// The one way to connect to a domain: 3 seconds for connection and handshake.
Result<platform::TLSConnection> DialDomainTLS(const std::string& pHost, int pPort, bool pVerify);

// base64 of the SHA-256 of the certificate's DER SubjectPublicKeyInfo.
Result<std::string> publicKeyPin(const platform::Certificate& pCert);
std::string pinOfPublicKeyDER(const std::string& pDER);

// Empty for the key layouts the iOS pinning frameworks handle, else the warning.
std::string getSupportWarning(const std::string& pDER);

// "pin <pin>, expiry <YYYY-MM-DD>, <subject>[, WARNING: <warning>]".
Result<std::string> certificatePinLine(const platform::Certificate& pCert);

Result<std::string> GetLeafPublicKeyPin(const std::string& pDomain, int pPort);
void ListPossiblyInsecureCertChain(const std::string& pDomain, int pPort);
void showIfRedirect(const std::string& pDomain, int pPort);

// pPinType "matching", "local" or "remote"; any other gives the empty pin.
Result<std::string> GetAPILeafPin(const common::ManagementToken& pToken, const std::string& pDomain,
                                  const std::string& pPinType, int pPort);

Error ShowCertChainPins(const std::string& pDomain, int pPort);
Error ShowCertFilePin(const std::string& pPath);

}  // namespace pin
