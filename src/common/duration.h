// Duration strings such as 2d, 4h30m or 1y6d: digits followed by y (365
// days), d, h, m or s, each component optional, in that fixed order, at the
// start of the text. What follows is ignored.
#pragma once

#include <cstdint>
#include <string_view>

namespace common {

inline constexpr int64_t sNanosPerSecond = 1000000000;

// The duration in seconds, wide enough that no total overflows. pUnits names
// the components a caller recognises, a subset of "ydhms" in that order. A
// text that does not begin with a component gives 0.
__int128 ParseDurationSeconds(std::string_view pText, std::string_view pUnits = "ydhms");

// The same in nanoseconds; a total that does not fit 64 bits gives 0.
int64_t ParseDurationNanos(std::string_view pText, std::string_view pUnits = "ydhms");

}  // namespace common
