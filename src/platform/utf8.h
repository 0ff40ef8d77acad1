// UTF-8 encoding of code points and of UTF-16 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Appends U+xxxx to pOut as UTF-8.
void AppendUTF8(std::string& pOut, uint32_t pCodePoint);

// UTF-16 code units as UTF-8; a lone surrogate, which has no UTF-8 form,
// becomes U+FFFD.
std::string UTF8FromUTF16(std::u16string_view pUnits);

}  // namespace platform
