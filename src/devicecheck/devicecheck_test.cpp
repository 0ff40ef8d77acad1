/*
 * Tests the expiry and bit availability option parsers and the record codecs. The codec tests show
 * that written keys are the capitalised field names in a fixed order, that read keys are lower
 * camel case, and what a type mismatch reports.
 */
#include "devicecheck/devicecheck.h"

#include <gtest/gtest.h>

namespace devicecheck {
namespace {

TEST(Options, Expiry) {
  struct Case {
    const char* value;
    // -999 marks input that must be refused.
    int64_t months;  // -999: refused
  } aCases[] = {{"", 12},      {"6m", 6},     {"  3m", 3},  {"\t3m", 3},    {"24months", 24},
                {"0m", 0},     {"-2m", -2},   {"+5m", 5},   {"6", -999},    {"m", -999},
                {"6 m", -999}, {"x6m", -999}, {"6M", -999}, {"+-1m", -999}, {"99999999999999999999m", -999}};
  for (const auto& c : aCases) {
    auto aMonths = ParseExpiryMonths(c.value);
    if (c.months == -999) {
      ASSERT_FALSE(aMonths) << c.value;
      // A refusal always quotes the raw input exactly as given.
      EXPECT_EQ(aMonths.error().text(), std::string("unable to parse expiry ") + c.value);
    } else {
      ASSERT_TRUE(aMonths) << c.value;
      EXPECT_EQ(*aMonths, c.months) << c.value;
    }
  }
}

TEST(Options, Bits) {
  EXPECT_EQ(*ParseBitAvailability(""), "none");
  for (const char* v : {"none", "bit0", "bit1", "both"}) EXPECT_EQ(*ParseBitAvailability(v), v);
  EXPECT_EQ(ParseBitAvailability("BIT0").error().text(), "option BIT0 is not valid");
  EXPECT_EQ(ParseBitAvailability("bit2").error().text(), "option bit2 is not valid");
}

TEST(Records, WriteOrderAndReadShapes) {
  SetDCInfo a{"T", "K", "UEVN", 6, "bit1", true};
  // The key order follows the member table: TeamID first, UseDevEndpoint last.
  EXPECT_EQ(common::EncodeJSON(ToJSON(a)),
            R"({"TeamID":"T","KeyID":"K","PrivateKey":"UEVN","ExpiryMonths":6,"BitAvailability":"bit1",)"
            R"("UseDevEndpoint":true})");
  auto aRead = DecodeGetDCInfo(nlohmann::json::parse(
      R"({"teamID":"T","keyID":"K","expiryMonths":3,"bitAvailability":"both","useDevEndpoint":true,"authorizationError":"E"})"));
  ASSERT_TRUE(aRead);
  EXPECT_EQ(aRead->ExpiryMonths, 3);
  EXPECT_TRUE(aRead->UseDevEndpoint);
  // The error names the record, then the member, then the expected and actual JSON types.
  EXPECT_EQ(DecodeGetDCInfo(nlohmann::json::parse(R"({"useDevEndpoint":"yes"})")).error().text(),
            "DeviceCheck information: useDevEndpoint: expected a boolean, got a string");
}

}  // namespace
}  // namespace devicecheck
