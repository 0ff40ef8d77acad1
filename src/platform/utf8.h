// UTF-8 encoding of code points and of UTF-16 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// U+FFFD, written for what has no character.
inline constexpr uint32_t sReplacementCharacter = 0xfffd;
inline constexpr bool IsHighSurrogate(uint32_t p) { return p >= 0xd800 && p <= 0xdbff; }
inline constexpr bool IsLowSurrogate(uint32_t p) { return p >= 0xdc00 && p <= 0xdfff; }

// Appends U+xxxx to pOut as UTF-8.
void AppendUTF8(std::string& pOut, uint32_t pCodePoint);

// UTF-16 code units as UTF-8; a lone surrogate, which has no UTF-8 form,
// becomes U+FFFD.
std::string UTF8FromUTF16(std::u16string_view pUnits);

}  // namespace platform
