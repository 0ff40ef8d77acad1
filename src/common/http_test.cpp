/*
 * Checks the request-limit defaults and their environment overrides. The first test reads the
 * README's limits table and compares it with sDefaultRequestLimits. The second sets both variables
 * to one value at a time, calls CurrentRequestLimits, and expects that only a positive whole
 * number replaces the defaults.
 */
#include "common/http.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>

namespace {

// The README's table of limits: the seconds given for a variable.
long readmeDefault(const std::string& pVariable) {
  // Reads README.md from TOLVANE_SOURCE_DIR when that is set, else from the working directory.
  const char* aDir = std::getenv("TOLVANE_SOURCE_DIR");
  std::ifstream aIn(std::string(aDir ? aDir : ".") + "/README.md");
  std::string aLine;
  std::regex aRow("^\\| `" + pVariable + "` \\| ([0-9]+) \\|");
  std::smatch m;
  while (std::getline(aIn, aLine))
    if (std::regex_search(aLine, m, aRow)) return std::stol(m[1]);
  // -1 means no matching row was found or the file could not be read, so the equality checks then
  // fail.
  return -1;
}

TEST(RequestLimits, DefaultsAreTheReadmesAndEndASilentServiceWithinTwoMinutes) {
  EXPECT_EQ(readmeDefault(common::sConnectTimeoutVariable), common::sDefaultRequestLimits.ConnectSeconds);
  EXPECT_EQ(readmeDefault(common::sStallTimeVariable), common::sDefaultRequestLimits.StallSeconds);
  // libcurl averages the speed over five seconds: a reply stopping part-way
  // ends that much after the stall limit.
  EXPECT_LE(common::sDefaultRequestLimits.ConnectSeconds + common::sDefaultRequestLimits.StallSeconds + 5, 120);
}

TEST(RequestLimits, EnvironmentOverridesOnlyWithPositiveWholeSeconds) {
  struct Case {
    const char* value;
    long expected;
  };
  // "2" is the only accepted value. Zero, negative, fractional, non-numeric and empty values all
  // leave both defaults in place.
  for (auto [aValue, aExpected] : {Case{"2", 2}, Case{"0", 30}, Case{"-5", 30}, Case{"1.5", 30}, Case{"x", 30},
                                   Case{"", 30}}) {
    ::setenv(common::sConnectTimeoutVariable, aValue, 1);
    ::setenv(common::sStallTimeVariable, aValue, 1);
    auto aLimits = common::CurrentRequestLimits();
    EXPECT_EQ(aLimits.ConnectSeconds, aExpected) << aValue;
    // A fallback shows up as the connect default of 30, and for that case the stall default of 60
    // is expected.
    EXPECT_EQ(aLimits.StallSeconds, aExpected == 30 ? 60 : aExpected) << aValue;
  }
  ::unsetenv(common::sConnectTimeoutVariable);
  ::unsetenv(common::sStallTimeVariable);
}

}  // namespace
