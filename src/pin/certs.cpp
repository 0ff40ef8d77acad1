/*
 * Connects to API domains over TLS and turns certificate public keys into pins: the SHA-256 of the
 * DER SubjectPublicKeyInfo, base64-encoded, with a warning when the key's leading bytes match none
 * of the supported layouts. GetLeafPublicKeyPin pins the leaf of a verified connection, and when
 * that dial fails it dials again without verification only to print the chain. GetAPILeafPin
 * combines that local pin with one fetched from the server's /apis/ endpoint. ShowCertChainPins
 * and ShowCertFilePin print one line per certificate through certificatePinLine.
 */
#include "pin/certs.h"

#include <openssl/sha.h>

#include <array>
#include <string_view>

#include "common/http.h"
#include "common/output.h"
#include "pin/probe.h"
#include "platform/base64.h"
#include "platform/system.h"
#include "platform/url.h"

namespace pin {
namespace {

// A key whose DER begins with prefix counts as the named layout. Each prefix is built with an
// explicit length because the bytes contain \x00, where a NUL-terminated constructor would stop.
struct KeyLayout {
  const char* name;
  std::string_view prefix;
};

// SubjectPublicKeyInfo up to the BIT STRING's unused-bits byte.
const std::array<KeyLayout, 5> sSupportedLayouts = {{
    {"RSA2048", std::string_view("\x30\x82\x01\x22\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00"
                                 "\x03\x82\x01\x0f\x00",
                                 24)},
    {"RSA3072", std::string_view("\x30\x82\x01\xa2\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00"
                                 "\x03\x82\x01\x8f\x00",
                                 24)},
    {"RSA4096", std::string_view("\x30\x82\x02\x22\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00"
                                 "\x03\x82\x02\x0f\x00",
                                 24)},
    {"ECSDASecp256r1", std::string_view("\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86"
                                        "\x48\xce\x3d\x03\x01\x07\x03\x42\x00",
                                        26)},
    {"ECSDASecp384r1", std::string_view("\x30\x76\x30\x10\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x05\x2b\x81"
                                        "\x04\x00\x22\x03\x62\x00",
                                        23)},
}};

// Keeps the first 10 characters of the formatted NotAfter time, the YYYY-MM-DD date shown in pin
// lines and chain listings.
std::string expiryDate(const platform::Certificate& pCert) {
  return platform::FormatUTCTime(pCert.NotAfter()).substr(0, 10);
}

std::string cannotEstablish(const std::string& pDomain, int pPort, const Error& pError) {
  return "cannot establish TLS with " + pDomain + ":" + std::to_string(pPort) + ", error: " + pError.text();
}

}  // namespace

// Only ListPossiblyInsecureCertChain passes pVerify false. Every pin is taken from a verified
// connection, so a chain that fails verification can be shown but never pinned.
Result<platform::TLSConnection> DialDomainTLS(const std::string& pHost, int pPort, bool pVerify) {
  platform::TLSDialOptions aOptions;
  aOptions.verify = pVerify;
  aOptions.timeout = std::chrono::seconds(3);
  return platform::DialTLS(pHost, pPort, aOptions);
}

// The 32-byte digest becomes 44 base64 characters, one of them '=' padding (11 groups of 4).
// CheckTypedPin in pins.cpp expects this same 32-byte size.
std::string pinOfPublicKeyDER(const std::string& pDER) {
  unsigned char aDigest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(pDER.data()), pDER.size(), aDigest);
  return platform::Base64Std(std::string_view(reinterpret_cast<const char*>(aDigest), sizeof aDigest));
}

Result<std::string> publicKeyPin(const platform::Certificate& pCert) {
  auto aDER = pCert.PublicKeyDER();
  if (!aDER) return aDER.error();
  return pinOfPublicKeyDER(*aDER);
}

// Returns "" on the first matching prefix. Names are gathered only while nothing matches, so the
// list is complete only when the warning is returned. A DER shorter than a prefix, including an
// empty one, matches none of them.
std::string getSupportWarning(const std::string& pDER) {
  std::string aNames;
  for (const auto& l : sSupportedLayouts) {
    if (std::string_view(pDER).substr(0, l.prefix.size()) == l.prefix) return "";
    aNames += (aNames.empty() ? "" : ", ") + std::string(l.name);
  }
  return "Certificate not compatible with iOS pinning frameworks (only " + aNames + " supported)";
}

// The only failure is an unreadable public key. An unsupported layout still yields a line, with
// the warning appended.
Result<std::string> certificatePinLine(const platform::Certificate& pCert) {
  auto aDER = pCert.PublicKeyDER();
  if (!aDER) return aDER.error();
  std::string aLine = "pin " + pinOfPublicKeyDER(*aDER) + ", expiry " + expiryDate(pCert) + ", " + pCert.Subject();
  std::string aWarning = getSupportWarning(*aDER);
  if (!aWarning.empty()) aLine += ", WARNING: " + aWarning;
  return aLine;
}

// The DER is copied out of the inner block, so the connection is destroyed before the warning is
// printed. Only the first peer certificate is pinned.
Result<std::string> GetLeafPublicKeyPin(const std::string& pDomain, int pPort) {
  std::string aDER;
  {
    auto aConn = DialDomainTLS(pDomain, pPort, true);
    if (!aConn) {
      ListPossiblyInsecureCertChain(pDomain, pPort);
      return common::Fail(cannotEstablish(pDomain, pPort, aConn.error()));
    }
    if (aConn->PeerCertificates().empty()) return common::Fail("no certificate from " + pDomain);
    auto aKey = aConn->PeerCertificates().front().PublicKeyDER();
    if (!aKey) return aKey.error();
    aDER = *aKey;
  }
  std::string aWarning = getSupportWarning(aDER);
  if (!aWarning.empty()) common::Warn(aWarning);
  return pinOfPublicKeyDER(aDER);
}

// Prints nothing if even the unverified dial fails, and stops at the first certificate whose
// public key cannot be read.
void ListPossiblyInsecureCertChain(const std::string& pDomain, int pPort) {
  auto aConn = DialDomainTLS(pDomain, pPort, false);
  if (!aConn) return;
  common::Println("certificate chain:");
  for (const auto& c : aConn->PeerCertificates()) {
    if (!c.PublicKeyDER()) return;
    common::Println("  expiry " + expiryDate(c) + ", " + c.Subject());
  }
}

// Probe errors and non-redirect replies are silent. A redirect to the same hostname on another
// path or port gives no warning.
void showIfRedirect(const std::string& pDomain, int pPort) {
  auto aReply = ProbeGET("https://" + pDomain + ":" + std::to_string(pPort), {"Content-Type: application/json"});
  if (aReply.error || aReply.redirectURL.empty()) return;
  std::string aHost = URLHostname(aReply.redirectURL);
  if (aHost != pDomain)
    common::Warn(pDomain + " redirects to " + aHost + " so consider using that directly");
}

// "matching" computes both pins and fails if they differ. Any other type returns the local pin,
// except "remote", which returns the server's reply body verbatim. The domain goes through
// PathSegment before entering the URL path. A 404 means the server could not reach the domain, and
// any other non-200 status is reported by its reason phrase.
Result<std::string> GetAPILeafPin(const common::ManagementToken& pToken, const std::string& pDomain,
                                  const std::string& pPinType, int pPort) {
  std::string aLocal, aRemote;
  if (pPinType == "matching" || pPinType == "local") {
    showIfRedirect(pDomain, pPort);
    auto aPin = GetLeafPublicKeyPin(pDomain, pPort);
    if (!aPin) return aPin.error();
    aLocal = *aPin;
  }
  if (pPinType == "matching" || pPinType == "remote") {
    std::string aAddress = pDomain + ":" + std::to_string(pPort);
    auto aSegment = platform::PathSegment(pDomain, "domain");
    if (!aSegment) return aSegment.error();
    auto r = common::DoHTTPRequest(pToken, "GET", "/apis/" + *aSegment + ":" + std::to_string(pPort) + "/");
    if (r.error) return r.error;
    if (r.status == 404) return common::Fail("domain " + aAddress + " is not accessible from Tolvane cloud server");
    if (r.status != 200)
      return common::Fail("error: " + common::ReasonPhrase(r.status) + ", while getting pin for " + pDomain);
    if (r.body.empty()) return common::Fail("no response to getting pin for " + pDomain);
    aRemote = r.body;
  }
  if (pPinType == "matching" && aLocal != aRemote)
    return common::Fail("domain " + pDomain + " local pin " + aLocal + " differs from remote pin " + aRemote +
                        " (may be due to local firewall)");
  return pPinType == "remote" ? aRemote : aLocal;
}

// Prefers the first verified chain, which runs leaf to root. With none, it uses the certificates
// as the peer sent them. The first certificate without a readable key ends the listing with an
// error.
Error ShowCertChainPins(const std::string& pDomain, int pPort) {
  auto aConn = DialDomainTLS(pDomain, pPort, true);
  if (!aConn) return common::Fail(cannotEstablish(pDomain, pPort, aConn.error()));
  const auto& aChain =
      aConn->VerifiedChains().empty() ? aConn->PeerCertificates() : aConn->VerifiedChains().front();
  for (const auto& c : aChain) {
    auto aLine = certificatePinLine(c);
    if (!aLine) return aLine.error();
    common::Println(*aLine);
  }
  return {};
}

// Only the first PEM block is parsed. A binary DER file has none and gets the format message,
// while a key block placed first fails certificate parsing.
Error ShowCertFilePin(const std::string& pPath) {
  auto aText = platform::ReadWholeFile(pPath);
  if (!aText) return aText.error();
  auto aBlock = platform::FirstPEMBlock(*aText);
  if (!aBlock)
    return common::Fail("certificate not in base64 encoded (PEM) format (usually .crt/.cer/.pem extension)");
  auto aCert = platform::ParseCertificateDER(aBlock->bytes);
  if (!aCert) return aCert.error();
  auto aLine = certificatePinLine(*aCert);
  if (!aLine) return aLine.error();
  common::Println(*aLine);
  return {};
}

}  // namespace pin
