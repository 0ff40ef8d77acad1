/*
 * Implements the certificate wrapper and the TLS dial. Certificate holds an X509 in a shared_ptr
 * whose deleter drops one OpenSSL reference, so copies share one object. DialTLS runs three steps
 * in order on a private TLSConnection. prepare builds the context and connection object with
 * server name and host checks. connect has libcurl resolve, connect and possibly tunnel through a
 * proxy in connect-only mode. handshake runs SSL_connect on libcurl's socket, polling within the
 * deadline it shares with connect. The connection keeps the libcurl handle because that handle
 * owns the socket.
 */
#include "platform/tls_dial.h"

#include "platform/openssl_error.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/deadline.h"
#include "platform/proxy_credentials.h"
#include "platform/system.h"
#include "platform/trust_store.h"

namespace platform {
namespace {


// inet_pton accepts only literal addresses: "example.com" fails both calls and "::1" passes the
// second. The buffer is sized for the larger IPv6 form.
bool isIPLiteral(const std::string& pHost) {
  unsigned char aBuf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, pHost.c_str(), aBuf) == 1 || inet_pton(AF_INET6, pHost.c_str(), aBuf) == 1;
}

std::string addressText(const struct sockaddr* pAddr) {
  char aHost[INET6_ADDRSTRLEN] = {0};
  if (pAddr->sa_family == AF_INET) {
    auto* a = reinterpret_cast<const struct sockaddr_in*>(pAddr);
    inet_ntop(AF_INET, &a->sin_addr, aHost, sizeof aHost);
    return std::string(aHost) + ":" + std::to_string(ntohs(a->sin_port));
  }
  auto* a = reinterpret_cast<const struct sockaddr_in6*>(pAddr);
  inet_ntop(AF_INET6, &a->sin6_addr, aHost, sizeof aHost);
  // Appended in order: prepending to a temporary trips GCC 12's -Wrestrict at -O3.
  std::string aText = "[";
  return aText.append(aHost).append("]:").append(std::to_string(ntohs(a->sin6_port)));
}

// The proxy libcurl would take for an https URL. The dial asks libcurl for a
// plain connection (the handshake is ours), for which it would read
// http_proxy instead; no_proxy libcurl applies itself.
std::string httpsProxy() {
  // Lower-case names are tried before upper-case ones, and an empty variable counts as unset.
  for (const char* aName : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    if (const char* v = std::getenv(aName); v && *v) return v;
  return "";
}

// The first address tried, named in a failure as the dial's own.
struct Attempts {
  std::string first;
};

// libcurl's socket-open callback records the text of the first address only, since later attempts
// find it set. It opens the socket close-on-exec so spawned processes do not inherit it.
curl_socket_t openSocket(void* pAttempts, curlsocktype, struct curl_sockaddr* pAddr) {
  auto* aAttempts = static_cast<Attempts*>(pAttempts);
  if (aAttempts->first.empty()) aAttempts->first = addressText(&pAddr->addr);
  return socket(pAddr->family, pAddr->socktype | SOCK_CLOEXEC, pAddr->protocol);
}

// The dial's texts for what libcurl reports.
Error connectFailure(CURL* pCurl, CURLcode pCode, const char* pDetail, const std::string& pHost, int pPort,
                     const Attempts& pAttempts) {
  // When no socket was opened, as after a failed lookup, the host and port as given are named
  // instead.
  const std::string aAddr = pAttempts.first.empty() ? pHost + ":" + std::to_string(pPort) : pAttempts.first;
  long aErrno = 0;
  // CURLINFO_OS_ERRNO is the errno of the last failed connect, and 0 when there was none.
  curl_easy_getinfo(pCurl, CURLINFO_OS_ERRNO, &aErrno);
  const std::string aDetail = CurlErrorText(pDetail, pCode);
  switch (pCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return Fail("dial tcp: lookup " + pHost + ": no such host");
    case CURLE_OPERATION_TIMEDOUT:
      return Fail("dial tcp " + aAddr + ": i/o timeout");
    case CURLE_COULDNT_CONNECT:
      if (aErrno) return Fail("dial tcp " + aAddr + ": connect: " + ErrnoText((int)aErrno));
      return Fail("dial tcp " + aAddr + ": " + aDetail);
    default:
      // Other failures, including proxy tunnel errors, carry libcurl's text. The "proxyconnect
      // tcp: " prefix appears only when an https proxy is set in the environment.
      return Fail((httpsProxy().empty() ? "" : "proxyconnect tcp: ") + aDetail);
  }
}

std::vector<Certificate> certificatesOf(STACK_OF(X509) * pStack) {
  std::vector<Certificate> aOut;
  if (!pStack) return aOut;
  // Share, not Adopt: sk_X509_value hands over no reference, so each element takes its own and can
  // outlive the SSL object.
  for (int i = 0; i < sk_X509_num(pStack); i++) aOut.push_back(Certificate::Share(sk_X509_value(pStack, i)));
  return aOut;
}

}  // namespace

// ---- certificates

Certificate Certificate::Adopt(X509* pCert) {
  Certificate c;
  // A null pointer gives an empty Certificate, whose operator bool is false.
  if (pCert) c.mCert.reset(pCert, X509_free);
  return c;
}

Certificate Certificate::Share(X509* pCert) {
  // The extra reference lets the caller and this object release theirs separately.
  if (pCert) X509_up_ref(pCert);
  return Adopt(pCert);
}

Result<std::string> Certificate::PublicKeyDER() const {
  // get0 borrows the key without a reference. It is null when OpenSSL cannot decode the key's
  // algorithm, and the error then names that algorithm by its name or dotted OID.
  EVP_PKEY* aKey = X509_get0_pubkey(mCert.get());
  if (!aKey) {
    ERR_clear_error();
    const ASN1_OBJECT* aAlg = nullptr;
    X509_PUBKEY_get0_param(const_cast<ASN1_OBJECT**>(&aAlg), nullptr, nullptr, nullptr,
                           X509_get_X509_PUBKEY(mCert.get()));
    char aName[128] = "unknown";
    if (aAlg) OBJ_obj2txt(aName, sizeof aName, aAlg, 0);
    return Fail("x509: unsupported public key type " + std::string(aName));
  }
  unsigned char* aBuf = nullptr;
  // Given a null buffer pointer, i2d_PUBKEY allocates the output itself; it is copied and then
  // freed with OPENSSL_free.
  int n = i2d_PUBKEY(aKey, &aBuf);
  if (n <= 0) return Fail("x509: cannot encode public key: " + OpenSSLErrorText("unsupported key"));
  std::string aDER(reinterpret_cast<char*>(aBuf), (size_t)n);
  OPENSSL_free(aBuf);
  return aDER;
}

std::string Certificate::Subject() const {
  BIO* aBio = BIO_new(BIO_s_mem());
  // UTF-8 stays readable rather than escaped byte by byte.
  X509_NAME_print_ex(aBio, X509_get_subject_name(mCert.get()), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* aData = nullptr;
  // The memory BIO's data has no terminating null, so only the returned length is copied.
  long n = BIO_get_mem_data(aBio, &aData);
  std::string aOut(aData, n > 0 ? (size_t)n : 0);
  BIO_free(aBio);
  return aOut;
}

static int64_t unixTime(const ASN1_TIME* pTime) {
  struct tm aTm {};
  // An absent or unparsable time gives 0; timegm reads the fields as UTC, which is how
  // ASN1_TIME_to_tm fills them.
  if (!pTime || ASN1_TIME_to_tm(pTime, &aTm) != 1) return 0;
  return (int64_t)timegm(&aTm);
}

int64_t Certificate::NotAfter() const { return unixTime(X509_get0_notAfter(mCert.get())); }

std::string Certificate::KeyType() const {
  EVP_PKEY* aKey = X509_get0_pubkey(mCert.get());
  if (!aKey) {
    ERR_clear_error();
    return "";
  }
  // The name comes from the parsed key, such as "RSA"; a key OpenSSL cannot load gives the empty
  // text above.
  const char* aName = EVP_PKEY_get0_type_name(aKey);
  return aName ? aName : "";
}

std::string Certificate::DER() const {
  unsigned char* aBuf = nullptr;
  int n = i2d_X509(mCert.get(), &aBuf);
  // The empty text covers an encoding failure as well as an empty Certificate.
  if (n <= 0) return "";
  std::string aDER(reinterpret_cast<char*>(aBuf), (size_t)n);
  OPENSSL_free(aBuf);
  return aDER;
}

Result<Certificate> ParseCertificateDER(const std::string& pDER) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pDER.data());
  const unsigned char* aEnd = p + pDER.size();
  // d2i_X509 moves p past the bytes it consumed, so anything left before aEnd is trailing data.
  X509* aCert = d2i_X509(nullptr, &p, (long)pDER.size());
  if (!aCert) return Fail("x509: malformed certificate: " + OpenSSLErrorText("cannot parse"));
  // The certificate is adopted before the trailing check so it is freed on that failure path too.
  Certificate c = Certificate::Adopt(aCert);
  if (p != aEnd) return Fail("x509: trailing data");
  return c;
}

Result<PEMBlock> FirstPEMBlock(const std::string& pText) {
  // The read-only BIO points into pText's bytes and is freed before this function returns.
  BIO* aBio = BIO_new_mem_buf(pText.data(), (int)pText.size());
  char* aName = nullptr;
  char* aHeader = nullptr;
  unsigned char* aData = nullptr;
  long aLen = 0;
  // PEM_read_bio skips any text before the first BEGIN line and allocates the name, header and
  // data, which are copied and then freed below.
  int rc = PEM_read_bio(aBio, &aName, &aHeader, &aData, &aLen);
  BIO_free(aBio);
  if (rc != 1) {
    // A failed search leaves entries on OpenSSL's error queue; they are cleared so later calls do
    // not inherit them.
    ERR_clear_error();
    return Fail("no PEM block");
  }
  PEMBlock aBlock{aName, std::string(reinterpret_cast<char*>(aData), (size_t)aLen)};
  OPENSSL_free(aName);
  OPENSSL_free(aHeader);
  OPENSSL_free(aData);
  return aBlock;
}

// ---- connections

TLSConnection::TLSConnection(TLSConnection&& pOther) noexcept { *this = std::move(pOther); }

// Close first releases this object's own resources. The swaps then leave pOther with nulls and -1,
// an empty object that can still be closed. The move constructor relies on this, since it starts
// from the member defaults.
TLSConnection& TLSConnection::operator=(TLSConnection&& pOther) noexcept {
  if (this != &pOther) {
    Close();
    std::swap(mCtx, pOther.mCtx);
    std::swap(mSSL, pOther.mSSL);
    std::swap(mFd, pOther.mFd);
    std::swap(mCurl, pOther.mCurl);
    mPeer = std::move(pOther.mPeer);
    mVerified = std::move(pOther.mVerified);
  }
  return *this;
}

TLSConnection::~TLSConnection() { Close(); }

void TLSConnection::Close() {
  if (mSSL) {
    SSL_shutdown(mSSL);  // one non-blocking try at close_notify
    SSL_free(mSSL);
    mSSL = nullptr;
  }
  // The socket is libcurl's, closed with its handle.
  if (mCurl) {
    // The socket closes with the handle, which is why SSL_shutdown runs first, while the
    // descriptor is still open.
    curl_easy_cleanup(static_cast<CURL*>(mCurl));
    mCurl = nullptr;
  }
  mFd = -1;
  if (mCtx) {
    SSL_CTX_free(mCtx);
    mCtx = nullptr;
  }
  // Errors left by shutting down a connection that is already gone are dropped so the next
  // operation starts clean.
  ERR_clear_error();
}

std::string TLSConnection::Version() const { return mSSL ? SSL_get_version(mSSL) : ""; }

// The context, its trust store and the connection's settings: made before the
// deadline starts, which is for the network (loading a large trust store on a
// slow machine is no reason to give up on a server).
Error TLSConnection::prepare(const std::string& pHost, bool pVerify) {
  mCtx = SSL_CTX_new(TLS_client_method());
  if (!mCtx) return Fail("TLS setup failed: " + OpenSSLErrorText("no context"));
  if (pVerify) {
    LoadTrustSources(mCtx);
    // SSL_VERIFY_PEER without a callback aborts the handshake on a bad chain; handshake reports
    // the verify result.
    SSL_CTX_set_verify(mCtx, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(mCtx, SSL_VERIFY_NONE, nullptr);
  }
  mSSL = SSL_new(mCtx);
  if (!mSSL) return Fail("TLS setup failed: " + OpenSSLErrorText("no connection"));
  bool aIP = isIPLiteral(pHost);
  // Only names are sent as the server name; an IP literal is not.
  if (!aIP) SSL_set_tlsext_host_name(mSSL, pHost.c_str());
  if (pVerify) {
    X509_VERIFY_PARAM* aParam = SSL_get0_param(mSSL);
    if (aIP) {
      // An address is checked against the certificate's IP entries. A name is checked against its
      // DNS names, refusing partial wildcards such as "w*.example.com".
      X509_VERIFY_PARAM_set1_ip_asc(aParam, pHost.c_str());
    } else {
      X509_VERIFY_PARAM_set_hostflags(aParam, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(aParam, pHost.c_str(), 0);
    }
  }
  return {};
}

// libcurl resolves, tries the addresses (both families at once, and no one
// address given all the time when more follow) and tunnels through a proxy;
// the handshake on the connection it leaves is ours.
Error TLSConnection::connect(const std::string& pHost, int pPort, const Deadline& pDeadline) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  mCurl = curl_easy_init();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> aURL(curl_url(), curl_url_cleanup);
  if (!mCurl || !aURL) return Fail("dial tcp: cannot create a connection");
  // An IPv6 literal such as "::1" contains colons and must be written "[::1]" in a URL.
  const std::string aHostPart = pHost.find(':') != std::string::npos ? "[" + pHost + "]" : pHost;
  // The http scheme only gives libcurl a host and a port; in connect-only mode no request is sent.
  CURLUcode uc = curl_url_set(aURL.get(), CURLUPART_SCHEME, "http", 0);
  if (uc == CURLUE_OK) uc = curl_url_set(aURL.get(), CURLUPART_HOST, aHostPart.c_str(), 0);
  if (uc == CURLUE_OK) uc = curl_url_set(aURL.get(), CURLUPART_PORT, std::to_string(pPort).c_str(), 0);
  char* aURLText = nullptr;
  if (uc == CURLUE_OK) uc = curl_url_get(aURL.get(), CURLUPART_URL, &aURLText, 0);
  if (uc != CURLUE_OK) return Fail("dial tcp: lookup " + pHost + ": " + curl_url_strerror(uc));
  const std::string aTarget = aURLText;
  curl_free(aURLText);
  char aDetail[CURL_ERROR_SIZE] = {0};
  Attempts aAttempts;
  CURL* h = static_cast<CURL*>(mCurl);
  curl_easy_setopt(h, CURLOPT_URL, aTarget.c_str());
  // CONNECT_ONLY makes perform stop once the TCP connection, and any proxy tunnel, is up.
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  // NOSIGNAL keeps libcurl from using signals for its timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, aDetail);
  // The connect timeout is what remains of the shared deadline, at least 1 ms, because 0 would
  // mean libcurl's default.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, (long)std::max(1, pDeadline.MillisLeft()));
  // An empty proxy string makes libcurl use no proxy, so the http_proxy it would otherwise read is
  // ignored.
  curl_easy_setopt(h, CURLOPT_PROXY, httpsProxy().c_str());
  // The tunnel makes libcurl send CONNECT to the proxy, so the TLS bytes pass through it
  // unchanged.
  curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &aAttempts);
  CURLcode rc = curl_easy_perform(h);
  // Both live on this stack; the handle outlives it.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, nullptr);
  if (rc != CURLE_OK) return connectFailure(h, rc, aDetail, pHost, pPort, aAttempts);
  curl_socket_t aSocket = CURL_SOCKET_BAD;
  // ACTIVESOCKET is the socket libcurl kept open in connect-only mode; it still belongs to the
  // handle.
  if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &aSocket) != CURLE_OK || aSocket == CURL_SOCKET_BAD)
    return Fail("dial tcp " + pHost + ":" + std::to_string(pPort) + ": no connection");
  mFd = aSocket;
  return {};
}

Error TLSConnection::handshake(bool pVerify, const Deadline& pDeadline) {
  // A deadline used up by connect fails here without a single try.
  if (pDeadline.MillisLeft() == 0) return Fail("TLS handshake timeout");
  SSL_set_fd(mSSL, mFd);
  for (;;) {
    // Clearing the queue before each try makes SSL_get_error judge this call alone.
    ERR_clear_error();
    int rc = SSL_connect(mSSL);
    if (rc == 1) break;
    int aErr = SSL_get_error(mSSL, rc);
    short aEvents = 0;
    if (aErr == SSL_ERROR_WANT_READ) aEvents = POLLIN;
    else if (aErr == SSL_ERROR_WANT_WRITE) aEvents = POLLOUT;
    // WANT_READ or WANT_WRITE means the socket is not ready: wait for it within the remaining
    // time, then retry.
    if (aEvents) {
      struct pollfd p {mFd, aEvents, 0};
      int n;
      do n = poll(&p, 1, pDeadline.MillisLeft());
      while (n < 0 && errno == EINTR);
      // poll returns 0 on timeout; an error other than EINTR leads to another SSL_connect, which
      // then reports the failure.
      if (n == 0) return Fail("TLS handshake timeout");
      continue;
    }
    if (pVerify) {
      // The verify result is checked first, so a rejected chain is named instead of the alert that
      // followed it.
      long aVerify = SSL_get_verify_result(mSSL);
      if (aVerify != X509_V_OK)
        return Fail(std::string("certificate verify failed: ") + X509_verify_cert_error_string(aVerify));
    }
    // SYSCALL with an empty queue means the socket failed or the peer closed without an alert;
    // errno 0 marks the closed case.
    if (aErr == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
      return Fail("TLS handshake failed: " + (errno ? ErrnoText(errno) : std::string("unexpected end of stream")));
    if (aErr == SSL_ERROR_ZERO_RETURN) return Fail("TLS handshake failed: connection closed");
    return Fail("TLS handshake failed: " + OpenSSLErrorText("handshake error"));
  }

  // The chain as sent, leaf first; a verified chain is stored only when verification ran and
  // produced one.
  mPeer = certificatesOf(SSL_get_peer_cert_chain(mSSL));
  if (pVerify) {
    auto aChain = certificatesOf(SSL_get0_verified_chain(mSSL));
    if (!aChain.empty()) mVerified.push_back(std::move(aChain));
  }
  return {};
}

Result<TLSConnection> DialTLS(const std::string& pHost, int pPort, const TLSDialOptions& pOptions) {
  ERR_clear_error();
  TLSConnection c;
  if (auto e = c.prepare(pHost, pOptions.verify)) return e;
  // One deadline for the connection and the handshake together.
  const Deadline aDeadline = Deadline::After(pOptions.timeout);
  if (auto e = c.connect(pHost, pPort, aDeadline)) return e;
  if (auto e = c.handshake(pOptions.verify, aDeadline)) return e;
  // On a failure at any step, c is destroyed and its Close frees whatever was set up so far.
  return c;
}

}  // namespace platform
