// A TLS client for looking at servers' certificates: one deadline for the
// connection and the handshake, verification against the trust store and the
// host name that can be switched off, and the chains as sent and as verified.
// Also the certificate facts the tool shows (SPKI, subject, dates).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"

typedef struct x509_st X509;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace platform {

class Deadline;

// A parsed X.509 certificate (shared, immutable).
class Certificate {
 public:
  Certificate() = default;
  // Takes one reference of pCert.
  static Certificate Adopt(X509* pCert);
  // Adds a reference of its own.
  static Certificate Share(X509* pCert);

  X509* get() const { return mCert.get(); }
  explicit operator bool() const { return mCert != nullptr; }

  // DER SubjectPublicKeyInfo, re-encoded from the parsed key.
  Result<std::string> PublicKeyDER() const;
  // Distinguished name in RFC 2253 string form.
  std::string Subject() const;
  int64_t NotAfter() const;   // Unix seconds
  // "RSA", "EC", "ED25519", ...
  std::string KeyType() const;
  std::string DER() const;

 private:
  std::shared_ptr<X509> mCert;
};

Result<Certificate> ParseCertificateDER(const std::string& pDER);

// The first PEM block of pText, whatever its label: its label and decoded
// bytes. Fails when there is none.
struct PEMBlock {
  std::string label;
  std::string bytes;
};
Result<PEMBlock> FirstPEMBlock(const std::string& pText);

struct TLSDialOptions {
  bool verify = true;
  std::chrono::milliseconds timeout{3000};
};

// An open TLS client connection after a completed handshake. Closed when
// destroyed.
class TLSConnection {
 public:
  TLSConnection(const TLSConnection&) = delete;
  TLSConnection& operator=(const TLSConnection&) = delete;
  TLSConnection(TLSConnection&& pOther) noexcept;
  TLSConnection& operator=(TLSConnection&& pOther) noexcept;
  ~TLSConnection();

  // Peer certificates in the order the server sent them, leaf first.
  const std::vector<Certificate>& PeerCertificates() const { return mPeer; }
  // Chains from the leaf to a trusted root; empty without verification.
  const std::vector<std::vector<Certificate>>& VerifiedChains() const { return mVerified; }
  std::string Version() const;

  void Close();

 private:
  friend Result<TLSConnection> DialTLS(const std::string&, int, const TLSDialOptions&);
  TLSConnection() = default;
  // The steps of DialTLS: the context, then the connection and the
  // handshake, which share one deadline.
  Error prepare(const std::string& pHost, bool pVerify);
  Error connect(const std::string& pHost, int pPort, const Deadline& pDeadline);
  Error handshake(bool pVerify, const Deadline& pDeadline);
  SSL_CTX* mCtx = nullptr;
  SSL* mSSL = nullptr;
  void* mCurl = nullptr;  // the libcurl handle that holds the connection
  int mFd = -1;
  std::vector<Certificate> mPeer;
  std::vector<std::vector<Certificate>> mVerified;
};

// Connects to pHost:pPort and completes the handshake within the deadline.
// The host name is sent as the server name and, with verification on, the
// chain must lead to a root of the trust store (platform/trust_store.h) and
// name the host.
Result<TLSConnection> DialTLS(const std::string& pHost, int pPort, const TLSDialOptions& pOptions = {});

}  // namespace platform
