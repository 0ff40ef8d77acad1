/*
 * Encodes code points as UTF-8 according to their range. Converts UTF-16 by joining each high
 * surrogate that is followed by a low one into a single code point. Any unpaired surrogate is
 * written as U+FFFD.
 */
#include "platform/utf8.h"

namespace platform {
void AppendUTF8(std::string& pOut, uint32_t pCodePoint) {
  if (pCodePoint < 0x80) {
    pOut += static_cast<char>(pCodePoint);
  } else if (pCodePoint < 0x800) {
    pOut += static_cast<char>(0xc0 | (pCodePoint >> 6));
    pOut += static_cast<char>(0x80 | (pCodePoint & 0x3f));
  } else if (pCodePoint < 0x10000) {
    pOut += static_cast<char>(0xe0 | (pCodePoint >> 12));
    pOut += static_cast<char>(0x80 | ((pCodePoint >> 6) & 0x3f));
    pOut += static_cast<char>(0x80 | (pCodePoint & 0x3f));
  } else {
    // From 0x10000 up, four bytes are written. Example: U+1F600 gives F0 9F 98 80.
    pOut += static_cast<char>(0xf0 | (pCodePoint >> 18));
    pOut += static_cast<char>(0x80 | ((pCodePoint >> 12) & 0x3f));
    pOut += static_cast<char>(0x80 | ((pCodePoint >> 6) & 0x3f));
    pOut += static_cast<char>(0x80 | (pCodePoint & 0x3f));
  }
}

std::string UTF8FromUTF16(std::u16string_view pUnits) {
  std::string aOut;
  // One byte per unit is only a lower bound, and longer results simply grow.
  aOut.reserve(pUnits.size());
  for (size_t i = 0; i < pUnits.size(); ++i) {
    uint32_t aUnit = pUnits[i];
    if (IsHighSurrogate(aUnit) && i + 1 < pUnits.size() && IsLowSurrogate(pUnits[i + 1])) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      AppendUTF8(aOut, 0x10000 + ((aUnit - 0xd800) << 10) + (pUnits[i + 1] - 0xdc00));
      ++i;
      continue;
    }
    AppendUTF8(aOut, (IsHighSurrogate(aUnit) || IsLowSurrogate(aUnit)) ? sReplacementCharacter : aUnit);
  }
  return aOut;
}

}  // namespace platform
