#include "platform/base64.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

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
std::string Base64RawURL(std::string_view pData) { return encode(pData, sURLAlphabet, false); }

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

#if defined(__x86_64__)
// 32 characters to 24 bytes per step; stops before the first block holding a
// byte outside the alphabet and gives the number of groups of four decoded.
// Each store writes 32 bytes, 8 past the block's output: the caller leaves
// room, and in place they only reach input already read.
__attribute__((target("avx2"))) size_t decodeBlocksAVX2(const unsigned char* pIn, size_t pQuads,
                                                         unsigned char* pOut) {
  const __m256i aLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b,
                                       0x1b, 0x1b, 0x1a, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                       0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
  const __m256i aHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i aRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                         -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i aSlash = _mm256_set1_epi8(0x2f);
  const __m256i aNibble = _mm256_set1_epi8(0x0f);
  const __m256i aPairs = _mm256_set1_epi32(0x01400140);
  const __m256i aQuadsOf = _mm256_set1_epi32(0x00011000);
  const __m256i aOrder = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                          10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i aCompact = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t q = 0;
  // Three groups to spare so that the wide store stays inside the output.
  for (; q + 8 + 3 <= pQuads; q += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pIn + q * 4));
    __m256i aHigh = _mm256_and_si256(_mm256_srli_epi32(v, 4), aNibble);
    __m256i aLow = _mm256_and_si256(v, aNibble);
    __m256i aBadLo = _mm256_shuffle_epi8(aLo, aLow);
    __m256i aBadHi = _mm256_shuffle_epi8(aHi, aHigh);
    // Bytes of 0x80 and above: their high nibble finds no alphabet class.
    if (!_mm256_testz_si256(aBadLo, aBadHi) || _mm256_movemask_epi8(v) != 0) break;
    __m256i aShift = _mm256_shuffle_epi8(aRoll, _mm256_add_epi8(_mm256_cmpeq_epi8(v, aSlash), aHigh));
    v = _mm256_add_epi8(v, aShift);
    v = _mm256_madd_epi16(_mm256_maddubs_epi16(v, aPairs), aQuadsOf);
    v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, aOrder), aCompact);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + q * 3), v);
  }
  return q;
}

bool haveAVX2() {
  static const bool sHave = __builtin_cpu_supports("avx2");
  return sHave;
}
#elif defined(__aarch64__) && defined(__ARM_NEON)
// Every arm64 core has NEON. 64 characters to 48 bytes per step, stopping
// before the first block holding a byte outside the alphabet; the stores
// write exactly the block's output, which in place is input already read.
size_t decodeBlocksNEON(const unsigned char* pIn, size_t pQuads, unsigned char* pOut) {
  // Values of the characters 0..63 and 64..127; 0xff outside the alphabet.
  static const uint8_t sLow[64] = {
      255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
      255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 62,
      255, 255, 255, 63,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  255, 255, 255, 255, 255, 255};
  static const uint8_t sHigh[64] = {
      255, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
      21,  22, 23, 24, 25, 255, 255, 255, 255, 255, 255, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36,
      37,  38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 255, 255, 255, 255, 255};
  const uint8x16x4_t aLow = vld1q_u8_x4(sLow);
  const uint8x16x4_t aHigh = vld1q_u8_x4(sHigh);
  const uint8x16_t a64 = vdupq_n_u8(64);
  const uint8x16_t aTop = vdupq_n_u8(0x80);
  auto value = [&](uint8x16_t c) {
    // Out-of-range indices give 0; the top bit marks bytes of 0x80 and above.
    uint8x16_t v = vorrq_u8(vqtbl4q_u8(aLow, c), vqtbl4q_u8(aHigh, vsubq_u8(c, a64)));
    return vorrq_u8(v, vandq_u8(c, aTop));
  };
  size_t q = 0;
  for (; q + 16 <= pQuads; q += 16) {
    uint8x16x4_t c = vld4q_u8(pIn + q * 4);
    uint8x16_t a = value(c.val[0]), b = value(c.val[1]), d = value(c.val[2]), e = value(c.val[3]);
    if (vmaxvq_u8(vorrq_u8(vorrq_u8(a, b), vorrq_u8(d, e))) > 63) break;
    uint8x16x3_t o;
    o.val[0] = vorrq_u8(vshlq_n_u8(a, 2), vshrq_n_u8(b, 4));
    o.val[1] = vorrq_u8(vshlq_n_u8(b, 4), vshrq_n_u8(d, 2));
    o.val[2] = vorrq_u8(vshlq_n_u8(d, 6), e);
    vst3q_u8(pOut + q * 3, o);
  }
  return q;
}
#endif

}  // namespace

std::optional<size_t> DecodeBase64StdInto(const char* pText, size_t pSize, char* pOut, size_t* pIntactFrom) {
  if (pIntactFrom) *pIntactFrom = 0;
  if (pSize % 4 != 0) return std::nullopt;
  if (pSize == 0) return 0;
  const auto* aIn = reinterpret_cast<const unsigned char*>(pText);
  auto* aOut = reinterpret_cast<unsigned char*>(pOut);
  const size_t aPad = aIn[pSize - 1] != '=' ? 0 : aIn[pSize - 2] == '=' ? 2 : 1;
  const size_t aQuads = pSize / 4 - (aPad ? 1 : 0);
  size_t q = 0;
  auto fail = [&](size_t pQuad) -> std::optional<size_t> {
    if (pIntactFrom) *pIntactFrom = pQuad * 4;
    return std::nullopt;
  };
#if defined(__x86_64__)
  if (haveAVX2()) q = decodeBlocksAVX2(aIn, aQuads, aOut);
#elif defined(__aarch64__) && defined(__ARM_NEON)
  q = decodeBlocksNEON(aIn, aQuads, aOut);
#endif
  // A four-byte store may run one byte ahead of the group's three; that byte
  // is the next group's output, and its input has not been overwritten. A bad
  // group stops the pass before its store, so the text from it on is intact.
  for (; q + 1 < aQuads; ++q) {
    uint32_t v = decodeQuad(aIn + q * 4);
    if (v & sInvalid) return fail(q);
    std::memcpy(aOut + q * 3, &v, 4);
  }
  if (q < aQuads) {
    uint32_t v = decodeQuad(aIn + q * 4);
    if (v & sInvalid) return fail(q);
    aOut[q * 3] = (unsigned char)v;
    aOut[q * 3 + 1] = (unsigned char)(v >> 8);
    aOut[q * 3 + 2] = (unsigned char)(v >> 16);
    ++q;
  }
  size_t aWritten = aQuads * 3;
  if (aPad) {
    const unsigned char* p = aIn + aQuads * 4;
    // The unused low bits of the last character must be zero.
    uint32_t v = sDecode.d[0][p[0]] | sDecode.d[1][p[1]];
    if (aPad == 2) {
      if ((v & sInvalid) || (sDecode.d[3][p[1]] & 0x0f0000)) return fail(aQuads);
      aOut[aWritten++] = (unsigned char)v;
    } else {
      v |= sDecode.d[2][p[2]];
      if ((v & sInvalid) || (sDecode.d[3][p[2]] & 0x030000)) return fail(aQuads);
      aOut[aWritten++] = (unsigned char)v;
      aOut[aWritten++] = (unsigned char)(v >> 8);
    }
  }
  return aWritten;
}

}  // namespace platform
