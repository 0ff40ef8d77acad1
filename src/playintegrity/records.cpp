/*
 * Turns command-line text into the values these settings need: a cloud project number, an on/off
 * state, a list of verdicts and two counts. Each parser returns a Result that carries either the
 * value or a message naming what could not be read.
 */
#include <charconv>

#include "common/numbers.h"
#include "playintegrity/playintegrity.h"

namespace playintegrity {
// Empty text reads as 0. Otherwise from_chars must consume every character, so "12x", "-1", "+5"
// or anything above 2^64-1 fails with the same message.
Result<uint64_t> ParseCloudProjectNumber(const std::string& pValue) {
  if (pValue.empty()) return uint64_t{0};
  uint64_t aNumber = 0;
  const char* aEnd = pValue.data() + pValue.size();
  auto [aStop, aErr] = std::from_chars(pValue.data(), aEnd, aNumber);
  if (aErr != std::errc() || aStop != aEnd) return common::Fail("unable to parse cloud project number");
  return aNumber;
}

// Only the exact lowercase words match; "On", " on" and "" all fail.
Result<bool> ParseOnOff(const std::string& pValue) {
  if (pValue == "on") return true;
  if (pValue == "off") return false;
  return common::Fail("invalid state request, should be `on` or `off`");
}

// Splits at every '|' and keeps empty pieces: "a||b" gives {"a","","b"} and "a|" gives {"a",""}.
// Empty text gives no items at all rather than one empty item.
std::vector<std::string> SplitVerdicts(const std::string& pValue) {
  std::vector<std::string> aList;
  if (pValue.empty()) return aList;
  size_t aStart = 0;
  for (;;) {
    size_t aBar = pValue.find('|', aStart);
    aList.push_back(pValue.substr(aStart, aBar == std::string::npos ? std::string::npos : aBar - aStart));
    if (aBar == std::string::npos) return aList;
    aStart = aBar + 1;
  }
}

// Both counts go through common::ParseCount and differ only in the special word and the two
// messages passed to it.
Result<uint64_t> ParseRateLimit(const std::string& pValue) {
  return common::ParseCount(pValue, "unlimited", "unable to parse rate limit", "rate limit must be positive");
}

Result<uint64_t> ParseRecheckPeriod(const std::string& pValue) {
  return common::ParseCount(pValue, "never", "unable to parse recheck period", "recheck period must be positive");
}

}  // namespace playintegrity
