#include "platform/base64.h"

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

}  // namespace platform
