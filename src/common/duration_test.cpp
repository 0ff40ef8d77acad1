#include "common/duration.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(ParseDurationNanos, ComponentsInTheirFixedOrder) {
  const int64_t s = sNanosPerSecond;
  const std::pair<std::string, int64_t> aCases[] = {
      {"2d", 2 * 86400 * s},
      {"4h30m", (4 * 3600 + 30 * 60) * s},
      {"300s", 300 * s},
      {"1y6d", 371 * 86400 * s},
      {"1h2d", 3600 * s},  // days may not follow hours
      {"5dxyz", 5 * 86400 * s},
      {"x5d", 0},
      {"", 0},
      {"12", 0},
      {"9223372036854775808s", 0},    // the number does not fit
      {"1m9223372036854775807s", 0},  // nor the total
  };
  for (const auto& [aIn, aOut] : aCases) EXPECT_EQ(ParseDurationNanos(aIn), aOut) << aIn;
  EXPECT_EQ(ParseDurationNanos("1y2d3h", "yd"), 367 * 86400 * s);
  EXPECT_EQ(ParseDurationNanos("30m", "ydh"), 0);
  EXPECT_EQ(ParseDurationNanos("1h30m", "ydh"), 3600 * s);
  // The largest count of a component that fits 64 bits, and one more.
  EXPECT_EQ(ParseDurationSeconds("9223372036854775807s"), (__int128)INT64_MAX);
  EXPECT_EQ(ParseDurationSeconds("9223372036854775808s"), 0);
}

}  // namespace
}  // namespace common
