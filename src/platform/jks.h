// A reader of Java KeyStore (JKS) files: the entries with their certificates
// as stored, and the store's integrity digest. Private keys stay encrypted;
// nothing here needs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

struct JKSCertificate {
  std::string Type;  // "X.509"; empty in version 1 stores, which do not record it
  std::string DER;
};

struct JKSPrivateKeyEntry {
  std::string Alias;            // UTF-8
  int64_t TimestampMillis = 0;  // creation time, Unix milliseconds
  std::string EncryptedKey;     // the protected key as stored (DER EncryptedPrivateKeyInfo)
  std::vector<JKSCertificate> Chain;
};

struct JKSTrustedCertEntry {
  std::string Alias;
  int64_t TimestampMillis = 0;
  JKSCertificate Certificate;
};

struct JKSKeyStore {
  uint32_t Version = 0;  // 1 or 2
  // Each kind in file order.
  std::vector<JKSPrivateKeyEntry> PrivateKeys;
  std::vector<JKSTrustedCertEntry> TrustedCerts;
};

// The error text when the integrity digest does not match: with an intact
// file, the password is wrong.
inline constexpr const char* sJKSDigestMismatch = "keystore integrity check failed";

// Parses a whole JKS file. With pPassword the integrity digest is checked
// against it (the password as typed, UTF-8); without it the digest is only
// required to be present. Every count and length is checked against the
// bytes that remain, so a truncated or hostile file is an error.
Result<JKSKeyStore> ParseJKS(std::string_view pData, std::optional<std::string_view> pPassword);

}  // namespace platform
