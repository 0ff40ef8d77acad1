// Duration strings such as 2d, 4h30m or 1y6d: digits followed by y (365
// days), d, h, m or s, each component optional, in that fixed order, at the
// start of the text. What follows is ignored.
#pragma once

#include <cstdint>
#include <string_view>

namespace common {

inline constexpr int64_t sNanosPerSecond = 1000000000;

// The duration in nanoseconds. pUnits names the components a caller
// recognises, a subset of "ydhms" in that order. A component whose number
// does not fit 64 bits counts as zero; a total that does not fit gives 0, as
// does a text that does not begin with a component.
int64_t ParseDuration(std::string_view pText, std::string_view pUnits = "ydhms");

}  // namespace common
