/*
 * Works out where trusted roots come from by reading SSL_CERT_FILE and SSL_CERT_DIR under the
 * names OpenSSL reports, keeping only pieces that exist and can be read. The result is then set on
 * a libcurl handle or loaded into an OpenSSL context. CurrentTrustSources is the shared first step
 * of both ApplyTrustSources and LoadTrustSources, so each call reads the environment again. In the
 * TOLVANE_STATIC build, a default file that cannot be read is replaced by the first readable entry
 * of a fixed list. That happens whenever the file variable left the default. IsUntrustedChain
 * stands apart and only sorts verification codes.
 */
#include "platform/trust_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>

namespace platform {
namespace {

// A folder needs read and search permission to be listed and entered, while a file needs only
// read. A path of the wrong kind counts as unusable, for example a folder given where a file is
// wanted.
bool usable(const std::string& pPath, bool pFolder) {
  struct stat aSt {};
  return ::stat(pPath.c_str(), &aSt) == 0 && (pFolder ? S_ISDIR(aSt.st_mode) : !S_ISDIR(aSt.st_mode)) &&
         ::access(pPath.c_str(), pFolder ? (R_OK | X_OK) : R_OK) == 0;
}

// SSL_CERT_DIR may list several folders, separated by ':' as OpenSSL reads it.
TrustSource sourceOf(const char* pVariable, bool pFolder) {
  TrustSource aSource;
  const char* aValue = std::getenv(pVariable);
  // Unset and empty both leave Kind::Default with no path.
  if (!aValue || !*aValue) return aSource;
  const std::string aText = aValue;
  // A file variable is taken whole, because the ':' search runs only for folders. The loop runs
  // while aFrom is at most the size, so a trailing empty piece is visited and then skipped.
  // Example: "/a::/b" with both folders usable gives the path "/a:/b".
  for (size_t aFrom = 0; aFrom <= aText.size();) {
    size_t aEnd = pFolder ? aText.find(':', aFrom) : std::string::npos;
    if (aEnd == std::string::npos) aEnd = aText.size();
    const std::string aPath = aText.substr(aFrom, aEnd - aFrom);
    if (!aPath.empty() && usable(aPath, pFolder)) aSource.path += (aSource.path.empty() ? "" : ":") + aPath;
    aFrom = aEnd + 1;
  }
  // A variable that is set but has no usable piece is None, which replaces the default rather than
  // falling back to it.
  aSource.kind = aSource.path.empty() ? TrustSource::Kind::None : TrustSource::Kind::Path;
  return aSource;
}

#ifdef TOLVANE_STATIC
// Where the distributions keep their one file of roots.
const std::vector<std::string>& knownCertFiles() {
  // Built once, on first use, and shared by every later call.
  static const std::vector<std::string> sFiles = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
      "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL, Amazon Linux
      "/etc/ssl/ca-bundle.pem",                             // openSUSE
      "/etc/ssl/cert.pem",                                  // Alpine
  };
  return sFiles;
}

// The built-in default, or the distribution's file where that is missing;
// the folder then stays named too, as the library would have used it.
void applyStaticDefaults(CURL* pCurl, const TrustSources& pSources) {
  // Only an untouched file default is patched. A variable the user set, even one naming nothing,
  // stays as applyOne left it.
  if (pSources.file.kind != TrustSource::Kind::Default) return;
  const std::string aDefault = X509_get_default_cert_file();
  const std::string aFile = DefaultCertFile(aDefault, knownCertFiles());
  // The default file is readable, so nothing is set and the handle keeps its own setting.
  if (aFile == aDefault) return;
  curl_easy_setopt(pCurl, CURLOPT_CAINFO, aFile.c_str());
  // CAPATH is named only when the folder variable was also untouched and OpenSSL's default folder
  // is usable, so a missing folder is never handed to libcurl.
  if (pSources.folder.kind == TrustSource::Kind::Default && usable(X509_get_default_cert_dir(), true))
    curl_easy_setopt(pCurl, CURLOPT_CAPATH, X509_get_default_cert_dir());
}
#endif

void applyOne(CURL* pCurl, CURLoption pOption, const TrustSource& pSource) {
  switch (pSource.kind) {
    // Default sets nothing, leaving whatever the handle already has.
    case TrustSource::Kind::Default: break;
    // As in OpenSSL, a variable replaces the default even when it names nothing.
    case TrustSource::Kind::None: curl_easy_setopt(pCurl, pOption, static_cast<const char*>(nullptr)); break;
    case TrustSource::Kind::Path: curl_easy_setopt(pCurl, pOption, pSource.path.c_str()); break;
  }
}

}  // namespace

// Reads the environment again on each call. The variable names come from the linked OpenSSL, so
// they follow whatever that library uses.
TrustSources CurrentTrustSources() {
  return {sourceOf(X509_get_default_cert_file_env(), false), sourceOf(X509_get_default_cert_dir_env(), true)};
}

std::string DefaultCertFile(const std::string& pDefault, const std::vector<std::string>& pKnown) {
  // The default wins whenever it is readable, so the list is consulted only on a system lacking
  // it. When nothing is readable the default comes back unchanged, and applyStaticDefaults
  // compares against it to see that no substitute was found.
  if (usable(pDefault, false)) return pDefault;
  for (const std::string& aPath : pKnown)
    if (usable(aPath, false)) return aPath;
  return pDefault;
}

void ApplyTrustSources(void* pCurl) {
  const TrustSources aSources = CurrentTrustSources();
  applyOne(static_cast<CURL*>(pCurl), CURLOPT_CAINFO, aSources.file);
  applyOne(static_cast<CURL*>(pCurl), CURLOPT_CAPATH, aSources.folder);
#ifdef TOLVANE_STATIC
  // Runs after applyOne, which set nothing for a Default kind, so the two never set the same
  // option for one kind.
  applyStaticDefaults(static_cast<CURL*>(pCurl), aSources);
#endif
}

void LoadTrustSources(SSL_CTX* pContext) {
  const TrustSources aSources = CurrentTrustSources();
#ifdef TOLVANE_STATIC
  const std::string aDefaultFile = DefaultCertFile(X509_get_default_cert_file(), knownCertFiles());
#else
  const std::string aDefaultFile = X509_get_default_cert_file();
#endif
  const std::string aFile = aSources.file.kind == TrustSource::Kind::Default ? aDefaultFile : aSources.file.path;
  const std::string aFolder =
      aSources.folder.kind == TrustSource::Kind::Default ? X509_get_default_cert_dir() : aSources.folder.path;
  // A None source loads nothing. Default and Path sources load their file and folder in separate
  // calls, so one failing does not stop the other.
  if (aSources.file.kind != TrustSource::Kind::None)
    SSL_CTX_load_verify_locations(pContext, aFile.c_str(), nullptr);
  if (aSources.folder.kind != TrustSource::Kind::None)
    SSL_CTX_load_verify_locations(pContext, nullptr, aFolder.c_str());
  // Failed loads leave entries on OpenSSL's error queue. Clearing it keeps them from being read
  // later as the cause of some unrelated failure.
  ERR_clear_error();
}

// Issuer-missing, self-signed, untrusted and rejected codes return true. Everything else falls to
// default and returns false, including X509_V_OK, expiry, hostname mismatch and a bad signature.
bool IsUntrustedChain(long pVerifyResult) {
  switch (pVerifyResult) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return true;
    default: return false;
  }
}

}  // namespace platform
