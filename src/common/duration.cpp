#include "common/duration.h"

#include <limits>

namespace common {
namespace {

int64_t unitSeconds(char pUnit) {
  switch (pUnit) {
    case 'y':
      return 365 * 86400;
    case 'd':
      return 86400;
    case 'h':
      return 3600;
    case 'm':
      return 60;
    case 's':
      return 1;
    default:
      return 0;
  }
}

// The number of one component, from its digits; one that does not fit 64
// bits counts as zero.
int64_t durationCount(std::string_view pDigits) {
  int64_t aCount = 0;
  for (char c : pDigits) {
    if (c < '0' || c > '9') return 0;
    int aDigit = c - '0';
    if (aCount > (std::numeric_limits<int64_t>::max() - aDigit) / 10) return 0;
    aCount = aCount * 10 + aDigit;
  }
  return aCount;
}

}  // namespace

__int128 ParseDurationSeconds(std::string_view pText, std::string_view pUnits) {
  size_t aPos = 0;
  __int128 aTotal = 0;
  for (char aUnit : std::string_view("ydhms")) {
    if (pUnits.find(aUnit) == std::string_view::npos) continue;
    size_t aEnd = aPos;
    while (aEnd < pText.size() && pText[aEnd] >= '0' && pText[aEnd] <= '9') ++aEnd;
    // Digits alone, or digits before another unit, leave the component out.
    if (aEnd == aPos || aEnd >= pText.size() || pText[aEnd] != aUnit) continue;
    aTotal += (__int128)durationCount(pText.substr(aPos, aEnd - aPos)) * unitSeconds(aUnit);
    aPos = aEnd + 1;
  }
  return aTotal;
}

int64_t ParseDurationNanos(std::string_view pText, std::string_view pUnits) {
  __int128 aNanos = ParseDurationSeconds(pText, pUnits) * sNanosPerSecond;
  return aNanos > std::numeric_limits<int64_t>::max() ? 0 : (int64_t)aNanos;
}

}  // namespace common
