// Outside text (replies, files, typed values) made safe to show on one line:
// chosen bytes written as \xNN, or after a backslash, or by their C names.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct Escaping {
  std::string_view keep{};       // control bytes written as they are
  bool high = false;             // bytes from 0x80 up escaped too
  std::string_view asHex{};      // printable bytes escaped as \xNN too
  std::string_view backslashed{};  // printable bytes written after a backslash
  bool named = false;            // \a \b \t \n \v \f \r by name
};

// Control bytes (below 0x20, and 0x7f) are escaped unless pHow keeps them.
std::string EscapeText(std::string_view pText, const Escaping& pHow);
// EscapeText between double quotes; pHow should backslash the quote.
std::string QuoteText(std::string_view pText, const Escaping& pHow);

}  // namespace platform
