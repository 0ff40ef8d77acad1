#include "platform/base64.h"

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

const char sStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char sURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view pData, const char* pAlphabet, bool pPad) {
  std::string aOut;
  aOut.reserve((pData.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= pData.size(); i += 3) {
    unsigned v = (unsigned char)pData[i] << 16 | (unsigned char)pData[i + 1] << 8 | (unsigned char)pData[i + 2];
    aOut += pAlphabet[v >> 18 & 63];
    aOut += pAlphabet[v >> 12 & 63];
    aOut += pAlphabet[v >> 6 & 63];
    aOut += pAlphabet[v & 63];
  }
  size_t aRest = pData.size() - i;
  if (aRest) {
    unsigned v = (unsigned char)pData[i] << 16;
    if (aRest == 2) v |= (unsigned char)pData[i + 1] << 8;
    aOut += pAlphabet[v >> 18 & 63];
    aOut += pAlphabet[v >> 12 & 63];
    if (aRest == 2) aOut += pAlphabet[v >> 6 & 63];
    if (pPad) aOut.append(aRest == 1 ? "==" : "=");
  }
  return aOut;
}

int valueOf(char c, bool pURL) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (pURL) {
    if (c == '-') return 62;
    if (c == '_') return 63;
  } else {
    if (c == '+') return 62;
    if (c == '/') return 63;
  }
  return -1;
}

// Reads in order, so the offset reported is that of the first byte that
// cannot stand where it is; a text cut short inside a group of four reports
// where that group began.
std::optional<std::string> decode(std::string_view pText, bool pURL, bool pPadded, size_t* pBad) {
  auto fail = [pBad](size_t pAt) -> std::optional<std::string> {
    if (pBad) *pBad = pAt;
    return std::nullopt;
  };
  std::string aOut;
  aOut.reserve(pText.size() / 4 * 3 + 2);
  size_t aLen = pText.size();
  unsigned aAcc = 0;
  int aBits = 0;
  size_t i = 0;
  for (; i < aLen; i++) {
    if (pPadded && pText[i] == '=') break;
    int v = valueOf(pText[i], pURL);
    if (v < 0) return fail(i);
    aAcc = (aAcc << 6 | v) & 0xffffff;
    aBits += 6;
    if (aBits >= 8) {
      aBits -= 8;
      aOut += (char)(aAcc >> aBits & 0xff);
    }
  }
  size_t aInGroup = i % 4;
  if (i < aLen) {
    // Padding: only after two or three data bytes, and only to the group's end.
    if (aInGroup < 2) return fail(i);
    size_t aPad = 4 - aInGroup;
    for (size_t k = 0; k < aPad; k++) {
      if (i + k >= aLen) return fail(i - aInGroup);
      if (pText[i + k] != '=') return fail(i + k);
    }
    if (i + aPad < aLen) return fail(i + aPad);
  } else if (aInGroup == 1 || (pPadded && aInGroup != 0)) {
    return fail(i - aInGroup);
  }
  // Unused low bits must be zero so that every text has one meaning.
  if (aBits > 0 && (aAcc & ((1u << aBits) - 1)) != 0) return fail(i - 1);
  return aOut;
}

}  // namespace

std::string Base64Std(std::string_view pData) { return encode(pData, sStdAlphabet, true); }
std::string Base64RawStd(std::string_view pData) { return encode(pData, sStdAlphabet, false); }
std::string Base64RawURL(std::string_view pData) { return encode(pData, sURLAlphabet, false); }
std::string Base64URL(std::string_view pData) { return encode(pData, sURLAlphabet, true); }

std::optional<std::string> DecodeBase64Std(std::string_view pText, size_t* pBad) {
  return decode(pText, false, true, pBad);
}
std::optional<std::string> DecodeBase64RawURL(std::string_view pText, size_t* pBad) {
  return decode(pText, true, false, pBad);
}
std::optional<std::string> DecodeBase64Lenient(std::string_view pText, size_t* pBad) {
  // Map to the standard alphabet and complete the padding; whatever is still
  // wrong (stray bytes, surplus padding) is left to the strict decoder.
  std::string aText;
  aText.reserve(pText.size() + 3);
  for (char c : pText) {
    if (c == '-') aText += '+';
    else if (c == '_') aText += '/';
    else aText += c;
  }
  while (aText.size() % 4 != 0) aText += '=';
  return decode(aText, false, true, pBad);
}

namespace {

// Each input position's 6 bits already placed in the little-endian word of
// the three output bytes; bit 24 marks a byte outside the alphabet.
struct DecodeTables {
  uint32_t d[4][256];
};

constexpr uint32_t sInvalid = 0x01000000u;

constexpr DecodeTables makeDecodeTables() {
  DecodeTables t{};
  for (auto& aTable : t.d)
    for (auto& v : aTable) v = sInvalid;
  const char* aAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint32_t k = 0; k < 64; ++k) {
    auto c = (unsigned char)aAlphabet[k];
    t.d[0][c] = k << 2;
    t.d[1][c] = (k >> 4) | ((k & 0x0f) << 12);
    t.d[2][c] = ((k >> 2) << 8) | ((k & 0x03) << 22);
    t.d[3][c] = k << 16;
  }
  return t;
}

constexpr DecodeTables sDecode = makeDecodeTables();

inline uint32_t decodeQuad(const unsigned char* p) {
  return sDecode.d[0][p[0]] | sDecode.d[1][p[1]] | sDecode.d[2][p[2]] | sDecode.d[3][p[3]];
}

}  // namespace

std::optional<size_t> DecodeBase64StdInto(const char* pText, size_t pSize, char* pOut) {
  if (pSize % 4 != 0) return std::nullopt;
  if (pSize == 0) return 0;
  const auto* aIn = reinterpret_cast<const unsigned char*>(pText);
  auto* aOut = reinterpret_cast<unsigned char*>(pOut);
  const size_t aPad = aIn[pSize - 1] != '=' ? 0 : aIn[pSize - 2] == '=' ? 2 : 1;
  const size_t aQuads = pSize / 4 - (aPad ? 1 : 0);
  uint32_t aBad = 0;
  size_t q = 0;
  // A four-byte store may run one byte ahead of the group's three; that byte
  // is the next group's output, and its input has not been overwritten.
  for (; q + 1 < aQuads; ++q) {
    uint32_t v = decodeQuad(aIn + q * 4);
    aBad |= v;
    std::memcpy(aOut + q * 3, &v, 4);
  }
  if (q < aQuads) {
    uint32_t v = decodeQuad(aIn + q * 4);
    aBad |= v;
    aOut[q * 3] = (unsigned char)v;
    aOut[q * 3 + 1] = (unsigned char)(v >> 8);
    aOut[q * 3 + 2] = (unsigned char)(v >> 16);
    ++q;
  }
  if (aBad & sInvalid) return std::nullopt;
  size_t aWritten = aQuads * 3;
  if (aPad) {
    const unsigned char* p = aIn + aQuads * 4;
    // The unused low bits of the last character must be zero.
    uint32_t v = sDecode.d[0][p[0]] | sDecode.d[1][p[1]];
    if (aPad == 2) {
      if ((v & sInvalid) || (sDecode.d[3][p[1]] & 0x0f0000)) return std::nullopt;
      aOut[aWritten++] = (unsigned char)v;
    } else {
      v |= sDecode.d[2][p[2]];
      if ((v & sInvalid) || (sDecode.d[3][p[2]] & 0x030000)) return std::nullopt;
      aOut[aWritten++] = (unsigned char)v;
      aOut[aWritten++] = (unsigned char)(v >> 8);
    }
  }
  return aWritten;
}

}  // namespace platform
