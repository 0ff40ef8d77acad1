// Test helpers: the package fixtures of tests/fixtures (out/ from
// make-fixtures.sh, out/registration/ from make-registration-fixtures.sh) and
// capture of the tool's output.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/output.h"

namespace registration::testing {

inline std::string fixtureDir(const char* pSub) {
  const char* aSource = std::getenv("TOLVANE_SOURCE_DIR");
  if (!aSource) return "";
  std::string aDir = std::string(aSource) + "/tests/fixtures/" + pSub;
  std::ifstream aStamp(aDir + "/.stamp");
  return aStamp ? aDir : "";
}

// Declares the two named directory constants in the calling scope and skips the test unless both
// directories are present.
#define TV_REQUIRE_REG_FIXTURES(base, extra)                                                  \
  const std::string base = ::registration::testing::fixtureDir("out");                        \
  const std::string extra = ::registration::testing::fixtureDir("out/registration");          \
  if (base.empty() || extra.empty())                                                          \
  GTEST_SKIP() << "fixtures missing: run tests/fixtures/make-registration-fixtures.sh"

// A missing or unparsable file makes nlohmann::json::parse throw, which fails the calling test.
inline nlohmann::json readJSONFile(const std::string& pPath) {
  std::ifstream aIn(pPath);
  std::stringstream aText;
  aText << aIn.rdbuf();
  return nlohmann::json::parse(aText.str());
}

// Collects standard output while alive.
class CapturedOutput {
 public:
  // Both streams go to the same buffer, so Text returns standard and error output interleaved in
  // write order.
  CapturedOutput() { common::SetOutputStreams(&mOut, &mOut); }
  // The streams are reset when the object is destroyed, so captured text covers only this object's
  // lifetime.
  ~CapturedOutput() { common::SetOutputStreams(nullptr, nullptr); }
  std::string Text() const { return mOut.str(); }

 private:
  std::ostringstream mOut;
};

}  // namespace registration::testing
