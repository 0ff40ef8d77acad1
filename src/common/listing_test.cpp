/*
 * Tests list formatting. Println output is captured in a string stream so the exact text,
 * including sorting and padding, can be compared.
 */
#include "common/listing.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/output.h"

namespace common {
namespace {

TEST(Listing, HeaderDropsTheFinalSForOneOnly) {
  EXPECT_EQ(CountHeader(0, "API domains"), "0 API domains:");
  EXPECT_EQ(CountHeader(1, "API domains"), "1 API domain:");
  EXPECT_EQ(CountHeader(2, "API domains"), "2 API domains:");
}

TEST(Listing, SortsByBytesAndPadsToTheWidestKey) {
  std::ostringstream aOut;
  // Between this call and the reset below, Println writes into aOut.
  SetOutputStreams(&aOut, nullptr);
  // Capital letters sort before small ones; widths count bytes.
  PrintKeyedList("domains", {{"b.example", "|x"}, {"Z", "|y"}, {"a.example.com", "|z"}});
  SetOutputStreams(nullptr, nullptr);
  EXPECT_EQ(aOut.str(),
            "3 domains:\n"
            " Z            |y\n"
            " a.example.com|z\n"
            " b.example    |x\n");
}

}  // namespace
}  // namespace common
