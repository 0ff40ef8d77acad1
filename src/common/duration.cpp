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

}  // namespace

int64_t ParseDuration(std::string_view pText, std::string_view pUnits) {
  size_t aPos = 0;
  int64_t aTotal = 0;
  for (char aUnit : std::string_view("ydhms")) {
    if (pUnits.find(aUnit) == std::string_view::npos) continue;
    size_t aEnd = aPos;
    while (aEnd < pText.size() && pText[aEnd] >= '0' && pText[aEnd] <= '9') ++aEnd;
    // Digits alone, or digits before another unit, leave the component out.
    if (aEnd == aPos || aEnd >= pText.size() || pText[aEnd] != aUnit) continue;
    int64_t aCount = 0;
    for (size_t i = aPos; i < aEnd; ++i) {
      int aDigit = pText[i] - '0';
      if (aCount > (std::numeric_limits<int64_t>::max() - aDigit) / 10) {
        aCount = 0;
        break;
      }
      aCount = aCount * 10 + aDigit;
    }
    aPos = aEnd + 1;
    int64_t aPart = 0;
    if (__builtin_mul_overflow(aCount, unitSeconds(aUnit) * sNanosPerSecond, &aPart) ||
        __builtin_add_overflow(aTotal, aPart, &aTotal))
      return 0;
  }
  return aTotal;
}

}  // namespace common
