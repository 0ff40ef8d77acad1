/*
 * Reads a Java keystore in JKS format from memory into a JKSKeyStore of private-key and
 * trusted-certificate entries and, given a password, checks its trailing digest. ParseJKS walks
 * the data once through a Reader, which hands out big-endian integers, length-prefixed byte runs
 * and Java strings, and fails instead of reading past the end. Aliases are decoded from Java's
 * modified UTF-8; certificates and the still encrypted keys are kept as raw bytes. The digest is
 * SHA-1 over the password as UTF-16 big-endian, a fixed phrase and every byte before the digest.
 */
#include "platform/jks.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "platform/utf8.h"

namespace platform {
namespace {

constexpr uint32_t sMagic = 0xFEEDFEEDu;
constexpr uint32_t sJCEKSMagic = 0xCECECECEu;
constexpr uint32_t sTagPrivateKey = 1;
constexpr uint32_t sTagTrustedCert = 2;
// Size of a SHA-1 result; the file ends with exactly this many digest bytes.
constexpr size_t sDigestSize = 20;
// The digest is keyed with the password and this phrase, as the Java
// runtime's own keystore does.
constexpr std::string_view sDigestWhitener = "Mighty Aphrodite";
// Tag, empty alias and timestamp: the least an entry can take.
constexpr size_t sMinEntrySize = 4 + 2 + 8;

// Big-endian reads that never pass the end of the data.
class Reader {
 public:
  explicit Reader(std::string_view pData) : mData(pData) {}

  size_t Offset() const { return mOffset; }
  size_t Remaining() const { return mData.size() - mOffset; }

  // Reads pBytes bytes, most significant first, so bytes 01 02 with pBytes 2 give 258. The offset
  // moves only on success.
  Result<uint64_t> Uint(size_t pBytes, std::string_view pWhat) {
    if (Remaining() < pBytes) return truncated(pWhat);
    uint64_t v = 0;
    for (size_t i = 0; i < pBytes; i++) v = (v << 8) | (unsigned char)mData[mOffset + i];
    mOffset += pBytes;
    return v;
  }
  Result<uint32_t> U32(std::string_view pWhat) {
    auto v = Uint(4, pWhat);
    if (!v) return v.error();
    return (uint32_t)*v;
  }

  Result<std::string_view> Bytes(size_t pLen, std::string_view pWhat) {
    if (Remaining() < pLen) return truncated(pWhat);
    std::string_view aOut = mData.substr(mOffset, pLen);
    mOffset += pLen;
    return aOut;
  }

  // A 32-bit length followed by that many bytes. Java writes the length as a
  // signed int, so one with the top bit set cannot come from a valid store.
  Result<std::string_view> LengthPrefixed(std::string_view pWhat) {
    auto n = U32(pWhat);
    if (!n) return n.error();
    if (*n > 0x7fffffffu) return Fail("invalid keystore: negative length of " + std::string(pWhat));
    return Bytes(*n, pWhat);
  }

  // Java's modified UTF-8 with a 16-bit length, returned as standard UTF-8.
  Result<std::string> JavaUTF(std::string_view pWhat) {
    // The 16-bit length counts encoded bytes, not characters, so "é" has a length of 2.
    auto n = Uint(2, pWhat);
    if (!n) return n.error();
    auto aBytes = Bytes((size_t)*n, pWhat);
    if (!aBytes) return aBytes.error();
    return decodeModifiedUTF8(*aBytes, pWhat);
  }

 private:
  static Error truncated(std::string_view pWhat) {
    return Fail("invalid keystore: file truncated while reading " + std::string(pWhat));
  }

  // Accepts one-, two- and three-byte sequences only; a four-byte lead or a missing continuation
  // byte fails the whole string. C0 80 decodes to unit 0, and characters above U+FFFF arrive as
  // two three-byte surrogates, each becoming one UTF-16 unit.
  static Result<std::string> decodeModifiedUTF8(std::string_view pBytes, std::string_view pWhat) {
    // First the UTF-16 code units, as Java holds the string.
    std::u16string aUnits;
    for (size_t i = 0; i < pBytes.size();) {
      unsigned char b = (unsigned char)pBytes[i];
      // True when the byte k places after the lead exists and has the 10xxxxxx form of a
      // continuation byte.
      auto cont = [&](size_t k) { return i + k < pBytes.size() && ((unsigned char)pBytes[i + k] & 0xC0) == 0x80; };
      if (b < 0x80) {
        aUnits += (char16_t)b;
        i += 1;
      } else if ((b & 0xE0) == 0xC0 && cont(1)) {
        aUnits += (char16_t)(((b & 0x1F) << 6) | ((unsigned char)pBytes[i + 1] & 0x3F));
        i += 2;
      } else if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        aUnits += (char16_t)(((b & 0x0F) << 12) | (((unsigned char)pBytes[i + 1] & 0x3F) << 6) |
                             ((unsigned char)pBytes[i + 2] & 0x3F));
        i += 3;
      } else {
        return Fail("invalid keystore: malformed text in " + std::string(pWhat));
      }
    }
    return UTF8FromUTF16(aUnits);
  }

  std::string_view mData;
  size_t mOffset = 0;
};

// The password as Java's char array sees it: UTF-16 big-endian. Bytes that
// are not UTF-8 become U+FFFD, as the runtime's decoder makes them.
std::string passwordBytes(std::string_view pPassword) {
  std::string aOut;
  auto put = [&](uint32_t u) {
    aOut += (char)(u >> 8);
    aOut += (char)(u & 0xFF);
  };
  for (size_t i = 0; i < pPassword.size();) {
    unsigned char b = (unsigned char)pPassword[i];
    // Sequence length from the lead byte, with 0 for a stray continuation byte or a lead of 0xF8
    // and above; c starts with the lead's payload bits.
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool aValid = n != 0 && i + n <= pPassword.size();
    for (size_t k = 1; aValid && k < n; k++) {
      unsigned char t = (unsigned char)pPassword[i + k];
      if ((t & 0xC0) != 0x80) aValid = false;
      else c = (c << 6) | (t & 0x3F);
    }
    // Smallest code point each length may encode, so overlong forms are refused: C0 80 yields two
    // U+FFFD. Values above U+10FFFF and encoded surrogates are refused too.
    static constexpr uint32_t sMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (aValid && (c < sMinForLength[n] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))) aValid = false;
    if (!aValid) {
      // Only the lead byte is consumed, so the bytes after it are tried again as the start of the
      // next character.
      put(0xFFFD);
      i += 1;
      continue;
    }
    // Code points past U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
    // D83D then DE00.
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
    i += n;
  }
  return aOut;
}

// Version 2 stores put a certificate type string before each certificate; version 1 stores have
// none.
Result<JKSCertificate> readCertificate(Reader& pReader, uint32_t pVersion) {
  JKSCertificate aCert;
  if (pVersion == 2) {
    auto aType = pReader.JavaUTF("certificate type");
    if (!aType) return aType.error();
    aCert.Type = std::move(*aType);
  }
  auto aDER = pReader.LengthPrefixed("certificate");
  if (!aDER) return aDER.error();
  aCert.DER = std::string(*aDER);
  return aCert;
}

// The password bytes, the phrase and the signed bytes go into one SHA-1 in that order. An OpenSSL
// failure or a length other than 20 is reported apart from a mismatch.
Error checkDigest(std::string_view pSigned, std::string_view pDigest, std::string_view pPassword) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> aCtx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string aPassword = passwordBytes(pPassword);
  unsigned char aSum[EVP_MAX_MD_SIZE];
  unsigned int aLen = 0;
  if (!aCtx || EVP_DigestInit_ex(aCtx.get(), EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(aCtx.get(), aPassword.data(), aPassword.size()) != 1 ||
      EVP_DigestUpdate(aCtx.get(), sDigestWhitener.data(), sDigestWhitener.size()) != 1 ||
      EVP_DigestUpdate(aCtx.get(), pSigned.data(), pSigned.size()) != 1 ||
      EVP_DigestFinal_ex(aCtx.get(), aSum, &aLen) != 1 || aLen != sDigestSize)
    return Fail("keystore digest could not be computed");
  // CRYPTO_memcmp takes the same time wherever the bytes differ; pDigest holds exactly 20 bytes
  // because ParseJKS reads that many.
  if (CRYPTO_memcmp(aSum, pDigest.data(), sDigestSize) != 0) return Fail(sJKSDigestMismatch);
  return {};
}

}  // namespace

// Fields are read in file order: magic, version, entry count, the entries, then the digest. The
// first failure is returned at once. Without pPassword the digest must still be present and end
// the data, but it is not checked.
Result<JKSKeyStore> ParseJKS(std::string_view pData, std::optional<std::string_view> pPassword) {
  Reader r(pData);
  auto aMagic = r.U32("header");
  if (!aMagic) return aMagic.error();
  if (*aMagic == sJCEKSMagic) return Fail("invalid keystore: JCEKS keystores are not supported");
  if (*aMagic != sMagic) return Fail("invalid keystore: not in JKS format");
  auto aVersion = r.U32("header");
  if (!aVersion) return aVersion.error();
  if (*aVersion != 1 && *aVersion != 2)
    return Fail("invalid keystore: unsupported JKS version " + std::to_string(*aVersion));
  auto aCount = r.U32("header");
  if (!aCount) return aCount.error();
  // Each entry needs at least 14 bytes, so with 100 bytes left any count above 7 fails before the
  // loop allocates anything.
  if (*aCount > r.Remaining() / sMinEntrySize)
    return Fail("invalid keystore: " + std::to_string(*aCount) + " entries cannot fit in the file");

  JKSKeyStore aStore;
  aStore.Version = *aVersion;
  for (uint32_t i = 0; i < *aCount; i++) {
    auto aTag = r.U32("entry tag");
    if (!aTag) return aTag.error();
    if (*aTag != sTagPrivateKey && *aTag != sTagTrustedCert)
      return Fail("invalid keystore: unrecognized entry type " + std::to_string(*aTag));
    auto aAlias = r.JavaUTF("alias");
    if (!aAlias) return aAlias.error();
    auto aTime = r.Uint(8, "entry timestamp");
    if (!aTime) return aTime.error();

    if (*aTag == sTagPrivateKey) {
      JKSPrivateKeyEntry aEntry;
      aEntry.Alias = std::move(*aAlias);
      aEntry.TimestampMillis = (int64_t)*aTime;
      auto aKey = r.LengthPrefixed("private key");
      if (!aKey) return aKey.error();
      aEntry.EncryptedKey = std::string(*aKey);
      auto aChainLength = r.U32("certificate chain length");
      if (!aChainLength) return aChainLength.error();
      // Each certificate starts with at least a 4-byte length, which bounds the chain the same
      // way.
      if (*aChainLength > r.Remaining() / 4)
        return Fail("invalid keystore: chain of " + std::to_string(*aChainLength) +
                    " certificates cannot fit in the file");
      for (uint32_t k = 0; k < *aChainLength; k++) {
        auto aCert = readCertificate(r, aStore.Version);
        if (!aCert) return aCert.error();
        aEntry.Chain.push_back(std::move(*aCert));
      }
      aStore.PrivateKeys.push_back(std::move(aEntry));
    } else {
      JKSTrustedCertEntry aEntry;
      aEntry.Alias = std::move(*aAlias);
      aEntry.TimestampMillis = (int64_t)*aTime;
      auto aCert = readCertificate(r, aStore.Version);
      if (!aCert) return aCert.error();
      aEntry.Certificate = std::move(*aCert);
      aStore.TrustedCerts.push_back(std::move(aEntry));
    }
  }

  // The digest covers everything from the magic up to here, so the offset is taken before the
  // digest is read.
  size_t aSignedLength = r.Offset();
  auto aDigest = r.Bytes(sDigestSize, "integrity digest");
  if (!aDigest) return aDigest.error();
  if (r.Remaining() != 0)
    return Fail("invalid keystore: " + std::to_string(r.Remaining()) + " unexpected bytes after the digest");
  // A failed Error converts to a failed Result through Result's Error constructor.
  if (pPassword)
    if (auto e = checkDigest(pData.substr(0, aSignedLength), *aDigest, *pPassword)) return e;
  return aStore;
}

}  // namespace platform
