/*
 * Tests the registration helpers: duration parsing and expiry times, version scanning, the
 * newer-SDK note, and the JSON forms of registration records. Printed output is checked by
 * capturing it around each call. Table-driven cases carry a SCOPED_TRACE of their input, so a
 * failure names its case. The expiry test brackets its call with two clock reads, because the
 * result depends on when it runs.
 */
#include "registration/registration.h"

#include <gtest/gtest.h>

#include "platform/system.h"
#include "registration/testing.h"

namespace registration {
namespace {

// One second in nanoseconds, turning each case's expected seconds into what parseDurationNanos
// returns.
constexpr int64_t S = 1000000000;

TEST(RegistrationDuration, ComponentsInTheirFixedOrder) {
  struct Case {
    const char* text;
    int64_t seconds;
  };
  // Components are read in the order y, d, h, m, s. Reading stops at the first text that does not
  // continue that order, so trailing text is ignored, while a leading space, a sign or an
  // upper-case unit gives 0.
  const Case aCases[] = {
      {"2d", 2 * 86400},
      {"3h", 3 * 3600},
      {"4h30m", 4 * 3600 + 30 * 60},
      {"300s", 300},
      {"1y", 365 * 86400},
      {"1y6d", 371 * 86400},
      {"1y2d3h4m5s", 365 * 86400 + 2 * 86400 + 3 * 3600 + 4 * 60 + 5},
      // Days may not follow hours: only the leading "1h" is read.
      {"1h2d", 3600},
      {"5dxyz", 5 * 86400},
      {"90d,1", 90 * 86400},
      {"007m", 7 * 60},
      {"0s", 0},
      {"x5d", 0},
      {"", 0},
      {"d", 0},
      {"2D", 0},
      {" 2d", 0},
      {"-2d", 0},
      // A number beyond 64 bits counts as 0; the rest still adds up.
      {"99999999999999999999d5s", 5},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDurationNanos(c.text), c.seconds * S);
  }
  // 292 years of nanoseconds fit; more do not, and are refused like an empty duration.
  EXPECT_EQ(parseDurationNanos("292y"), 292LL * 365 * 86400 * S);
  EXPECT_EQ(parseDurationNanos("293y"), 0);
}

TEST(ExpiryTimeFrom, PermanentTemporaryAndRefused) {
  auto aPermanent = expiryTimeFrom("");
  ASSERT_TRUE(aPermanent.ok());
  EXPECT_EQ(*aPermanent, 0);
  // With the clock read on both sides, the bounds hold however long the call takes; "1h2d" counts
  // as one hour.
  int64_t aBefore = platform::NowUnix();
  auto aTemporary = expiryTimeFrom("1h2d");
  int64_t aAfter = platform::NowUnix();
  ASSERT_TRUE(aTemporary.ok());
  EXPECT_GE(*aTemporary, aBefore + 3600);
  EXPECT_LE(*aTemporary, aAfter + 3600);
  // A zero, unreadable or overflowing duration gives the same message.
  for (const char* aBad : {"0s", "x5d", "293y"}) {
    auto aRefused = expiryTimeFrom(aBad);
    ASSERT_FALSE(aRefused.ok()) << aBad;
    EXPECT_EQ(aRefused.error().text(), "invalid expireAfter duration");
  }
}

TEST(ScanVersion, LeadingNumbersAsAScanFormatReadsThem) {
  std::vector<int64_t> n;
  EXPECT_TRUE(scanVersion("2.3.0", 2, n));
  EXPECT_EQ(n, (std::vector<int64_t>{2, 3}));
  EXPECT_TRUE(scanVersion("2.10.", 2, n));
  EXPECT_FALSE(scanVersion("2.2", 2, n));  // the second dot is missing
  EXPECT_FALSE(scanVersion("v2.3.0", 2, n));
  EXPECT_TRUE(scanVersion("3.1.4-beta", 3, n));
  EXPECT_EQ(n, (std::vector<int64_t>{3, 1, 4}));
  EXPECT_TRUE(scanVersion(" 1. 2.+3", 3, n));
  EXPECT_EQ(n, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_FALSE(scanVersion("1.2", 3, n));
  EXPECT_FALSE(scanVersion("1.2.x", 3, n));
  // A number beyond int64_t fails the scan instead of wrapping.
  EXPECT_FALSE(scanVersion("99999999999999999999.1.1", 3, n));
}

TEST(ShowIfNewerLib, NotesANewerLibraryOfTheSamePlatform) {
  // IDs 13 and 15 have versions that do not read as three numbers. ID 14 appears twice, and only
  // its later 1.0.0 record counts as registered.
  const std::vector<sdk::LibraryOverview> aLibs = {
      {"10", "2.9.5", "Android"}, {"11", "2.10.0", "Android"}, {"12", "3.0.0", "iOS"},
      {"13", "2.2", "Android"},   {"14", "4.0.0", "Android"},  {"14", "1.0.0", "Android"},
      {"15", "bad", "Android"}};
  common::ManagementToken aToken;
  struct Case {
    const char* id;
    const char* output;
  };
  const Case aCases[] = {
      {"10", "NOTE: newer version 4.0.0 of the Tolvane Android SDK is available\n"},
      // The last readable record of an ID is the registered one.
      {"14", "NOTE: newer version 4.0.0 of the Tolvane Android SDK is available\n"},
      {"12", ""},
      {"13", ""},  // not three numbers
      {"15", ""},
      {"99", ""},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.id);
    testing::CapturedOutput aOut;
    showIfNewerLib(aToken, aLibs, c.id);
    EXPECT_EQ(aOut.Text(), c.output);
  }
  // Numeric, not textual, comparison: 2.10.0 is newer than 2.9.5.
  testing::CapturedOutput aOut;
  showIfNewerLib(aToken, {{"10", "2.9.5", "Android"}, {"11", "2.10.0", "Android"}}, "10");
  EXPECT_EQ(aOut.Text(), "NOTE: newer version 2.10.0 of the Tolvane Android SDK is available\n");
}

TEST(Records, JSONForms) {
  // A zero RegistrationTime is left out of the JSON, while a zero expiryTime is kept.
  AppRegistration aReg{"1234", "c2ln", "com.example", "1.0(1)", 0, 0};
  EXPECT_EQ(common::EncodeJSON(ToJSON(aReg)),
            R"j({"libraryID":"1234","appSignature":"c2ln","appName":"com.example","appVersion":"1.0(1)","expiryTime":0})j");
  aReg.RegistrationTime = 1700000000;
  aReg.ExpiryTime = 1800000000;
  EXPECT_EQ(common::EncodeJSON(ToJSON(aReg)),
            R"j({"libraryID":"1234","appSignature":"c2ln","appName":"com.example","appVersion":"1.0(1)",)j"
            R"j("expiryTime":1800000000,"lastMiningTimestamp":1700000000})j");

  // Unknown keys are ignored, and an empty object decodes with default values.
  auto aList = DecodeAppRegistrations(
      R"j([{"libraryID":"1","appSignature":"s","appName":"a","lastMiningTimestamp":5,"appVersion":"v","userName":"u",)j"
      R"j("expiryTime":9,"extra":true},{}])j");
  ASSERT_TRUE(aList.ok()) << aList.error().text();
  ASSERT_EQ(aList->size(), 2u);
  EXPECT_EQ((*aList)[0].UserName, "u");
  EXPECT_EQ((*aList)[0].RegistrationTime, 5);
  EXPECT_EQ((*aList)[0].ExpiryTime, 9);
  EXPECT_EQ(common::EncodeJSON(ToJSON((*aList)[0])),
            R"j({"libraryID":"1","appSignature":"s","appName":"a","lastMiningTimestamp":5,"appVersion":"v",)j"
            R"j("userName":"u","expiryTime":9})j");
  auto aNull = DecodeAppRegistrations("null");
  ASSERT_TRUE(aNull.ok());
  EXPECT_TRUE(aNull->empty());
  // Refused: a non-array top level, non-object elements, wrong member types, fractional or
  // out-of-range integers, and truncated or empty text.
  for (const char* aBad : {"{}", "[1]", R"j([{"expiryTime":"soon"}])j", R"j([{"appName":5}])j",
                           R"j([{"expiryTime":1.5}])j", R"j([{"expiryTime":18446744073709551615}])j", "[", ""}) {
    SCOPED_TRACE(aBad);
    EXPECT_FALSE(DecodeAppRegistrations(aBad).ok());
  }
}

}  // namespace
}  // namespace registration
