/*
 * Turns arbitrary bytes into printable text one byte at a time, checking in order: kept control
 * bytes, backslashed printable bytes, C-named control bytes, then hex escapes. QuoteText wraps
 * that result in double quotes.
 */
#include "platform/escape.h"

#include <cstdio>

namespace platform {

std::string EscapeText(std::string_view pText, const Escaping& pHow) {
  static constexpr std::string_view sNamed = "a\ab\bt\tn\nv\vf\fr\r";
  std::string aOut;
  aOut.reserve(pText.size());
  for (char c : pText) {
    unsigned char u = static_cast<unsigned char>(c);
    bool aControl = u < 0x20 || u == 0x7f;
    if (aControl && pHow.keep.find(c) != std::string_view::npos) {
      aOut += c;
      continue;
    }
    if (!aControl && pHow.backslashed.find(c) != std::string_view::npos) {
      aOut += '\\';
      aOut += c;
      continue;
    }
    if (aControl && pHow.named) {
      // sNamed pairs each letter with its control byte, so a match at an odd index takes the
      // letter just before it: '\n' is found at 7, giving "\n".
      if (size_t n = sNamed.find(c); n != std::string_view::npos && n % 2 == 1) {
        aOut += '\\';
        aOut += sNamed[n - 1];
        continue;
      }
    }
    // Control bytes without a name, such as 0x00, come out as "\x00"; aBuf holds those four
    // characters plus the terminator.
    if (aControl || (u >= 0x80 && pHow.high) || (u >= 0x20 && pHow.asHex.find(c) != std::string_view::npos)) {
      char aBuf[5];
      std::snprintf(aBuf, sizeof aBuf, "\\x%02x", u);
      aOut += aBuf;
      continue;
    }
    aOut += c;
  }
  return aOut;
}

std::string QuoteText(std::string_view pText, const Escaping& pHow) {
  // Appended in order: prepending to a temporary trips GCC 12's -Wrestrict at -O3.
  std::string aText = "\"";
  return aText.append(EscapeText(pText, pHow)).append("\"");
}

}  // namespace platform
