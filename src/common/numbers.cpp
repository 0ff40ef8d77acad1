/*
 * Reads whole numbers from option values. ParseInteger accepts one decimal integer with an
 * optional sign and nothing else, and ParseCount builds on it: its zero word yields 0, and any
 * other value must be an integer of at least one.
 */
#include "common/numbers.h"

#include <charconv>

namespace common {

std::optional<int64_t> ParseInteger(const std::string& pText) {
  const char* aBegin = pText.data();
  const char* aEnd = aBegin + pText.size();
  // std::from_chars takes '-' but not '+', so a leading '+' is stepped over here, and a digit must
  // follow, which refuses "+" and "+-5".
  if (aBegin != aEnd && *aBegin == '+') {
    aBegin++;
    if (aBegin == aEnd || *aBegin < '0' || *aBegin > '9') return std::nullopt;
  }
  int64_t aValue = 0;
  auto [aStop, aErr] = std::from_chars(aBegin, aEnd, aValue);
  // Trailing text such as "12x" leaves aStop short of aEnd, and a value beyond int64_t sets aErr,
  // so both give nullopt.
  if (aErr != std::errc() || aStop != aEnd) return std::nullopt;
  return aValue;
}

Result<uint64_t> ParseCount(const std::string& pValue, const char* pZeroWord, const char* pUnparsable,
                            const char* pNotPositive) {
  if (pValue == pZeroWord) return uint64_t{0};
  auto aValue = ParseInteger(pValue);
  if (!aValue) return Fail(pUnparsable);
  // "0" and "-3" fail with pNotPositive, so 0 comes only from the zero word.
  if (*aValue < 1) return Fail(pNotPositive);
  return (uint64_t)*aValue;
}

}  // namespace common
