#include "platform/tls_dial.h"

#include "platform/openssl_error.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/system.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMillis(Clock::time_point pDeadline) {
  auto aLeft = std::chrono::duration_cast<std::chrono::milliseconds>(pDeadline - Clock::now()).count();
  return aLeft <= 0 ? 0 : (int)aLeft;
}


bool isIPLiteral(const std::string& pHost) {
  unsigned char aBuf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, pHost.c_str(), aBuf) == 1 || inet_pton(AF_INET6, pHost.c_str(), aBuf) == 1;
}

bool endsWithNoCase(const std::string& pText, const std::string& pSuffix) {
  if (pText.size() < pSuffix.size()) return false;
  return strcasecmp(pText.c_str() + pText.size() - pSuffix.size(), pSuffix.c_str()) == 0;
}

std::string addressText(const struct sockaddr* pAddr) {
  char aHost[INET6_ADDRSTRLEN] = {0};
  int aPort = 0;
  if (pAddr->sa_family == AF_INET) {
    auto* a = reinterpret_cast<const struct sockaddr_in*>(pAddr);
    inet_ntop(AF_INET, &a->sin_addr, aHost, sizeof aHost);
    aPort = ntohs(a->sin_port);
    return std::string(aHost) + ":" + std::to_string(aPort);
  }
  auto* a = reinterpret_cast<const struct sockaddr_in6*>(pAddr);
  inet_ntop(AF_INET6, &a->sin6_addr, aHost, sizeof aHost);
  aPort = ntohs(a->sin6_port);
  return "[" + std::string(aHost) + "]:" + std::to_string(aPort);
}

struct AddrInfoList {
  std::vector<struct addrinfo*> heads;
  ~AddrInfoList() {
    for (auto* h : heads) freeaddrinfo(h);
  }
};

// The loopback addresses of a name under "localhost", without asking the
// resolver: a system without the usual hosts file would not know them.
Error loopback(int pPort, AddrInfoList& pOut) {
  std::string aService = std::to_string(pPort);
  for (const char* aAddr : {"::1", "127.0.0.1"}) {
    struct addrinfo aHints {};
    aHints.ai_family = AF_UNSPEC;
    aHints.ai_socktype = SOCK_STREAM;
    aHints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    struct addrinfo* aList = nullptr;
    if (getaddrinfo(aAddr, aService.c_str(), &aHints, &aList) == 0) pOut.heads.push_back(aList);
  }
  if (pOut.heads.empty()) return Fail("dial tcp: lookup localhost: no loopback address");
  return {};
}

// Name lookup within the deadline. Names under "localhost" are loopback
// whatever the resolver says, as libcurl treats them.
Error resolve(const std::string& pHost, int pPort, Clock::time_point pDeadline, AddrInfoList& pOut) {
  std::string aName = pHost;
  if (strcasecmp(pHost.c_str(), "localhost") == 0 || endsWithNoCase(pHost, ".localhost")) return loopback(pPort, pOut);
  std::string aService = std::to_string(pPort);

  // Heap allocated: a lookup that cannot be cancelled keeps writing to it.
  struct Lookup {
    std::string name, service;
    struct addrinfo hints {};
    struct gaicb cb {};
  };
  auto* aLookup = new Lookup;
  aLookup->name = aName;
  aLookup->service = aService;
  aLookup->hints.ai_family = AF_UNSPEC;
  aLookup->hints.ai_socktype = SOCK_STREAM;
  aLookup->cb.ar_name = aLookup->name.c_str();
  aLookup->cb.ar_service = aLookup->service.c_str();
  aLookup->cb.ar_request = &aLookup->hints;
  struct gaicb* aList[1] = {&aLookup->cb};
  int rc = getaddrinfo_a(GAI_NOWAIT, aList, 1, nullptr);
  if (rc != 0) {
    delete aLookup;
    return Fail("dial tcp: lookup " + pHost + ": " + gai_strerror(rc));
  }
  for (;;) {
    rc = gai_error(&aLookup->cb);
    if (rc != EAI_INPROGRESS) break;
    int aLeft = remainingMillis(pDeadline);
    if (aLeft == 0) {
      if (gai_cancel(&aLookup->cb) == EAI_CANCELED) delete aLookup;
      return Fail("dial tcp: lookup " + pHost + ": i/o timeout");
    }
    struct timespec aWait {aLeft / 1000, (long)(aLeft % 1000) * 1000000L};
    const struct gaicb* aWaitList[1] = {&aLookup->cb};
    gai_suspend(aWaitList, 1, &aWait);
  }
  if (rc != 0) {
    delete aLookup;
    return Fail("dial tcp: lookup " + pHost + ": " + gai_strerror(rc));
  }
  pOut.heads.push_back(aLookup->cb.ar_result);
  delete aLookup;
  return {};
}

// A connected non-blocking socket, or the error of the last address tried.
Result<int> connectWithin(const AddrInfoList& pAddrs, Clock::time_point pDeadline) {
  std::string aLastError = "dial tcp: no addresses";
  std::vector<const struct addrinfo*> aAddrs;
  for (auto* aHead : pAddrs.heads)
    for (auto* a = aHead; a; a = a->ai_next) aAddrs.push_back(a);
  for (const auto* a : aAddrs) {
    std::string aAddr = addressText(a->ai_addr);
    int aFd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (aFd < 0) {
      aLastError = "dial tcp " + aAddr + ": socket: " + ErrnoText(errno);
      continue;
    }
    int rc = connect(aFd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      struct pollfd p {aFd, POLLOUT, 0};
      int n;
      do n = poll(&p, 1, remainingMillis(pDeadline));
      while (n < 0 && errno == EINTR);
      if (n == 0) {
        close(aFd);
        return Fail("dial tcp " + aAddr + ": i/o timeout");
      }
      int aErr = 0;
      socklen_t aLen = sizeof aErr;
      if (n < 0) aErr = errno;
      else getsockopt(aFd, SOL_SOCKET, SO_ERROR, &aErr, &aLen);
      rc = aErr == 0 ? 0 : -1;
      errno = aErr;
    }
    if (rc == 0) return aFd;
    aLastError = "dial tcp " + aAddr + ": connect: " + ErrnoText(errno);
    close(aFd);
    if (remainingMillis(pDeadline) == 0) return Fail("dial tcp " + aAddr + ": i/o timeout");
  }
  return Fail(aLastError);
}

std::vector<Certificate> certificatesOf(STACK_OF(X509) * pStack) {
  std::vector<Certificate> aOut;
  if (!pStack) return aOut;
  for (int i = 0; i < sk_X509_num(pStack); i++) aOut.push_back(Certificate::Share(sk_X509_value(pStack, i)));
  return aOut;
}

}  // namespace

// ---- certificates

Certificate Certificate::Adopt(X509* pCert) {
  Certificate c;
  if (pCert) c.mCert.reset(pCert, X509_free);
  return c;
}

Certificate Certificate::Share(X509* pCert) {
  if (pCert) X509_up_ref(pCert);
  return Adopt(pCert);
}

Result<std::string> Certificate::PublicKeyDER() const {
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
  long n = BIO_get_mem_data(aBio, &aData);
  std::string aOut(aData, n > 0 ? (size_t)n : 0);
  BIO_free(aBio);
  return aOut;
}

static int64_t unixTime(const ASN1_TIME* pTime) {
  struct tm aTm {};
  if (!pTime || ASN1_TIME_to_tm(pTime, &aTm) != 1) return 0;
  return (int64_t)timegm(&aTm);
}

int64_t Certificate::NotBefore() const { return unixTime(X509_get0_notBefore(mCert.get())); }
int64_t Certificate::NotAfter() const { return unixTime(X509_get0_notAfter(mCert.get())); }

std::string Certificate::KeyType() const {
  EVP_PKEY* aKey = X509_get0_pubkey(mCert.get());
  if (!aKey) {
    ERR_clear_error();
    return "";
  }
  const char* aName = EVP_PKEY_get0_type_name(aKey);
  return aName ? aName : "";
}

int Certificate::KeyBits() const {
  EVP_PKEY* aKey = X509_get0_pubkey(mCert.get());
  if (!aKey) {
    ERR_clear_error();
    return 0;
  }
  return EVP_PKEY_get_bits(aKey);
}

std::string Certificate::DER() const {
  unsigned char* aBuf = nullptr;
  int n = i2d_X509(mCert.get(), &aBuf);
  if (n <= 0) return "";
  std::string aDER(reinterpret_cast<char*>(aBuf), (size_t)n);
  OPENSSL_free(aBuf);
  return aDER;
}

Result<Certificate> ParseCertificateDER(const std::string& pDER) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pDER.data());
  const unsigned char* aEnd = p + pDER.size();
  X509* aCert = d2i_X509(nullptr, &p, (long)pDER.size());
  if (!aCert) return Fail("x509: malformed certificate: " + OpenSSLErrorText("cannot parse"));
  Certificate c = Certificate::Adopt(aCert);
  if (p != aEnd) return Fail("x509: trailing data");
  return c;
}

Result<PEMBlock> FirstPEMBlock(const std::string& pText) {
  BIO* aBio = BIO_new_mem_buf(pText.data(), (int)pText.size());
  char* aName = nullptr;
  char* aHeader = nullptr;
  unsigned char* aData = nullptr;
  long aLen = 0;
  int rc = PEM_read_bio(aBio, &aName, &aHeader, &aData, &aLen);
  BIO_free(aBio);
  if (rc != 1) {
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

TLSConnection& TLSConnection::operator=(TLSConnection&& pOther) noexcept {
  if (this != &pOther) {
    Close();
    std::swap(mCtx, pOther.mCtx);
    std::swap(mSSL, pOther.mSSL);
    std::swap(mFd, pOther.mFd);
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
  if (mFd >= 0) {
    close(mFd);
    mFd = -1;
  }
  if (mCtx) {
    SSL_CTX_free(mCtx);
    mCtx = nullptr;
  }
  ERR_clear_error();
}

std::string TLSConnection::Version() const { return mSSL ? SSL_get_version(mSSL) : ""; }

Result<TLSConnection> DialTLS(const std::string& pHost, int pPort, const TLSDialOptions& pOptions) {
  auto aDeadline = Clock::now() + pOptions.timeout;
  ERR_clear_error();

  AddrInfoList aAddrs;
  if (auto e = resolve(pHost, pPort, aDeadline, aAddrs)) return e;
  auto aFd = connectWithin(aAddrs, aDeadline);
  if (!aFd) return aFd.error();

  TLSConnection c;
  c.mFd = *aFd;
  c.mCtx = SSL_CTX_new(TLS_client_method());
  if (!c.mCtx) return Fail("TLS setup failed: " + OpenSSLErrorText("no context"));
  if (pOptions.verify) {
    SSL_CTX_set_default_verify_paths(c.mCtx);
    SSL_CTX_set_verify(c.mCtx, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(c.mCtx, SSL_VERIFY_NONE, nullptr);
  }
  c.mSSL = SSL_new(c.mCtx);
  if (!c.mSSL) return Fail("TLS setup failed: " + OpenSSLErrorText("no connection"));
  SSL_set_fd(c.mSSL, c.mFd);
  bool aIP = isIPLiteral(pHost);
  if (!aIP) SSL_set_tlsext_host_name(c.mSSL, pHost.c_str());
  if (pOptions.verify) {
    X509_VERIFY_PARAM* aParam = SSL_get0_param(c.mSSL);
    if (aIP) {
      X509_VERIFY_PARAM_set1_ip_asc(aParam, pHost.c_str());
    } else {
      X509_VERIFY_PARAM_set_hostflags(aParam, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(aParam, pHost.c_str(), 0);
    }
  }

  for (;;) {
    ERR_clear_error();
    int rc = SSL_connect(c.mSSL);
    if (rc == 1) break;
    int aErr = SSL_get_error(c.mSSL, rc);
    short aEvents = 0;
    if (aErr == SSL_ERROR_WANT_READ) aEvents = POLLIN;
    else if (aErr == SSL_ERROR_WANT_WRITE) aEvents = POLLOUT;
    if (aEvents) {
      struct pollfd p {c.mFd, aEvents, 0};
      int n;
      do n = poll(&p, 1, remainingMillis(aDeadline));
      while (n < 0 && errno == EINTR);
      if (n == 0) return Fail("TLS handshake timeout");
      continue;
    }
    if (pOptions.verify) {
      long aVerify = SSL_get_verify_result(c.mSSL);
      if (aVerify != X509_V_OK)
        return Fail(std::string("certificate verify failed: ") + X509_verify_cert_error_string(aVerify));
    }
    if (aErr == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
      return Fail("TLS handshake failed: " + (errno ? ErrnoText(errno) : std::string("unexpected end of stream")));
    if (aErr == SSL_ERROR_ZERO_RETURN) return Fail("TLS handshake failed: connection closed");
    return Fail("TLS handshake failed: " + OpenSSLErrorText("handshake error"));
  }

  c.mPeer = certificatesOf(SSL_get_peer_cert_chain(c.mSSL));
  if (pOptions.verify) {
    auto aChain = certificatesOf(SSL_get0_verified_chain(c.mSSL));
    if (!aChain.empty()) c.mVerified.push_back(std::move(aChain));
  }
  return c;
}

}  // namespace platform
