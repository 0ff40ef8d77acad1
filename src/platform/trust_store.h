// The trusted roots of every TLS connection the tool makes (service requests,
// probes, chain dials), read from SSL_CERT_FILE and SSL_CERT_DIR as OpenSSL
// reads them, so that libcurl and the dials agree with openssl, curl and
// Python on one machine.
#pragma once

#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace platform {

// Where the roots of one kind come from. A variable that is unset or empty
// leaves the library's default; one naming a file (folders, separated by ':')
// that exists and can be read gives that; one naming nothing usable gives
// none, and the other variable still counts.
struct TrustSource {
  enum class Kind { Default, Path, None };
  Kind kind = Kind::Default;
  std::string path;
};

struct TrustSources {
  TrustSource file;    // SSL_CERT_FILE
  TrustSource folder;  // SSL_CERT_DIR
};

TrustSources CurrentTrustSources();

// The file of roots when SSL_CERT_FILE names none: pDefault (OpenSSL's
// default) if it can be read, else the first of pKnown that can, else
// pDefault. The static build's OpenSSL looks under /etc/ssl, which not every
// distribution fills (Fedora and RHEL keep the file under /etc/pki).
std::string DefaultCertFile(const std::string& pDefault, const std::vector<std::string>& pKnown);

// Sets the CA file and folder of a libcurl easy handle (a CURL*).
void ApplyTrustSources(void* pCurl);
// Loads the roots into an OpenSSL context; what cannot be loaded is left out,
// as OpenSSL's own default loading does.
void LoadTrustSources(SSL_CTX* pContext);

// Whether an X.509 verification result says the chain leads to no trusted
// root (unknown issuer, self-signed, untrusted), rather than some other fault
// of a chain that does (expired, not yet valid, wrong host, ...).
bool IsUntrustedChain(long pVerifyResult);

}  // namespace platform
