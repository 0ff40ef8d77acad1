/*
 * Tests the filter commands against a fake service: replies are staged in mReply, or per "METHOD
 * path" in mReplies, and mRequests, mBodies and mOut record what was sent and printed. Pure
 * helpers are checked first: the name rule, the percentage-to-threshold arithmetic and the text
 * forms of a percentage. The service tests then cover listing, refusals made before any request,
 * the PUT bodies of key and conjunction filters, removal replies and reading the sampling
 * threshold.
 */
#include "filter/filter.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/service_testing.h"

namespace filter {
namespace {

using Service = common::FakeService;

TEST(FilterName, LengthAndAlphabet) {
  EXPECT_TRUE(isValidFilterName("a"));
  EXPECT_TRUE(isValidFilterName("abcdefghij-123456789"));  // 20
  EXPECT_FALSE(isValidFilterName("abcdefghij-1234567890"));  // 21
  // Each of these names breaks the length or the a-z, 0-9 and "-" alphabet rule, so none is
  // accepted.
  for (const char* aName : {"", "Model", "a_b", "a b", "a.b", "a\n", "\xc3\xa9"}) EXPECT_FALSE(isValidFilterName(aName));
}

TEST(Sampling, ThresholdArithmetic) {
  // thresholdOf scales 4294967295 by the percentage over 100 and drops the fraction: 1% gives
  // 42949672.95, kept as 42949672, and 0.0001% gives 4294.967295, kept as 4294.
  EXPECT_EQ(thresholdOf(0), 0u);
  EXPECT_EQ(thresholdOf(0.0001), 4294u);
  EXPECT_EQ(thresholdOf(0.1), 4294967u);
  EXPECT_EQ(thresholdOf(1), 42949672u);
  // 2.5% gives 107374182.375 and 5% gives 214748364.75, both truncated toward zero.
  EXPECT_EQ(thresholdOf(2.5), 107374182u);
  EXPECT_EQ(thresholdOf(5), 214748364u);
  // describeThreshold converts back with two decimals, so 4294 (about 0.0001%) shows as 0.00% but
  // still as sampling; only 0 reads as disabled.
  EXPECT_EQ(describeThreshold(0), "sampling is disabled");
  EXPECT_EQ(describeThreshold(4294), "sampling percentage is 0.00%");
  EXPECT_EQ(describeThreshold(thresholdOf(0.1)), "sampling percentage is 0.10%");
  EXPECT_EQ(describeThreshold(thresholdOf(5)), "sampling percentage is 5.00%");
  // Thresholds above what 5% yields are still described; the full 32-bit value reads as 100.00%.
  EXPECT_EQ(describeThreshold(4294967295u), "sampling percentage is 100.00%");
}

TEST(Sampling, PercentageText) {
  // Exponent forms and a leading plus sign are accepted.
  for (const char* aText : {"0", "5", "0.1", "1e-3", "+2", "5.0"}) EXPECT_TRUE(parsePercentage(aText)) << aText;
  // Text that does not parse as a whole number, including surrounding spaces, a percent sign, a
  // decimal comma or an exponent too large for a double, gets the invalid message rather than the
  // range one.
  for (const char* aText : {"abc", "", " 1", "1 ", "1%", "0,5", "1e999"})
    EXPECT_EQ(parsePercentage(aText).error().text(), "sampling percentage is invalid") << aText;
  // Text that parses but lies outside 0 to 5, infinities and NaN included, gets the range message.
  for (const char* aText : {"5.01", "-0.1", "inf", "nan", "-inf"})
    EXPECT_EQ(parsePercentage(aText).error().text(), "percentage is out of range") << aText;
}

TEST(Records, AttributesAreSentWhole) {
  Attributes a;
  a.Key = "model";
  a.MatchValue = "x";
  // Every member is encoded even at its default, so the empty list goes out as [] and each flag as
  // false, in member-table order.
  EXPECT_EQ(common::EncodeJSON(ToJSON(a)),
            R"({"key":"model","matchValue":"x","conjunctionFilters":[],"isRegex":false,"newDIDOnly":false,)"
            R"("doBan":false,"doReject":false,"markRisky":false,"captureDeviceInfo":false,)"
            R"("execFilteredSecPolicy":false})");
}

TEST_F(Service, ListAlignsAndNamesTheProperties) {
  // Filters arrive out of name order, and the conjunction filter has no key or value.
  mReply = {200,
            R"({"abc":{"conjunctionFilters":["f1","f2"]},"a":{"key":"model","matchValue":"x","doBan":true,)"
            R"("doReject":true,"conjunctionFilters":[]},"everything":{"key":"k","matchValue":"v","isRegex":true,)"
            R"("newDIDOnly":true,"doBan":true,"doReject":true,"markRisky":true,"captureDeviceInfo":true,)"
            R"("execFilteredSecPolicy":true}})",
            {}};
  ASSERT_FALSE(ListFilters(mToken));
  // Names are padded to the longest name plus two ("everything" is 10, so width 12); key filters
  // show "key: value", conjunctions their parts joined by "+", then two spaces and the set flags
  // in a fixed order, with newDIDOnly printed as newInstallOnly.
  EXPECT_EQ(mOut.str(),
            "3 filters:\n"
            " a           model: x  ban,reject\n"
            " abc         f1+f2  \n"
            " everything  k: v  regex,newInstallOnly,ban,reject,risky,captureDeviceInfo,execFilteredSecPolicy\n");
  mOut.str("");
  // With "abc" the longest name the width shrinks to 5, and a filter without conjunctionFilters
  // still decodes.
  mReply = {200, R"({"abc":{"conjunctionFilters":["f1","f2"]},"a":{"key":"model","matchValue":"x","doBan":true,"doReject":true}})", {}};
  ASSERT_FALSE(ListFilters(mToken));
  EXPECT_EQ(mOut.str(), "2 filters:\n a    model: x  ban,reject\n abc  f1+f2  \n");
}

TEST_F(Service, ListFailuresNameOnlyTheStatus) {
  // A failing list reply's message is not printed; only the status phrase and activity appear.
  mReply = {500, R"({"Message":"not shown"})", {}};
  EXPECT_EQ(ListFilters(mToken).text(), "error: Internal Server Error, while getting filters");
  // One member of the wrong type fails the whole listing, naming the filter and the member.
  mReply = {200, R"({"a":{"doBan":"yes"}})", {}};
  EXPECT_EQ(ListFilters(mToken).text(), "filters: 'a': doBan: expected a boolean, got a string");
}

TEST_F(Service, RefusalsBeforeAnyRequest) {
  // 129 bytes exceed the limit for both the key and the match value.
  const std::string aLong(129, 'k');
  struct Case {
    std::string name, conjunction, key, value;
    bool regex;
    std::string message;
  } aCases[] = {
      {"abcdefghij-1234567890", "", "k", "v", false,
       "filter name is not valid (max 20 characters with 0-9, a-z and - only)"},
      {"Abc", "", "k", "v", false, "filter name is not valid (max 20 characters with 0-9, a-z and - only)"},
      {"a_b", "", "k", "v", false, "filter name is not valid (max 20 characters with 0-9, a-z and - only)"},
      {"ok", "only", "", "", false, "minimum of two conjunction filters required"},
      {"ok", "", aLong, "v", false, "filter key is too long"},
      {"ok", "", "k", aLong, false, "match value is too long"},
      {"ok", "", "k", "(abc", true, "missing ): (abc"},
  };
  // Each case holds one fault and sets only markRisky among the flags; the regex case reports the
  // compile message followed by the pattern.
  for (const auto& c : aCases)
    EXPECT_EQ(AddFilter(mToken, c.name, c.conjunction, c.key, c.value, c.regex, false, false, false, true, false, false)
                  .text(),
              c.message);
  // RemoveFilter words the same name rule more briefly than AddFilter.
  EXPECT_EQ(RemoveFilter(mToken, "a_b").text(), "filter name is not valid");
  EXPECT_EQ(RemoveFilter(mToken, "abcdefghij-1234567890").text(), "filter name is not valid");
  EXPECT_TRUE(mRequests.empty());
}

TEST_F(Service, KeyFilterWithoutBanOrRejectIsSentWithoutConfirmation) {
  mReply = {200, "", {}};
  ASSERT_FALSE(AddFilter(mToken, "f-1", "", "model", "^Pixel [0-9]+$", true, true, false, false, true, true, true));
  // Without a conjunction no GET of the filters is made; the single PUT goes to the filter's own
  // path.
  EXPECT_EQ(mRequests, std::vector<std::string>{"PUT /filters/f-1/"});
  // The newInstallOnly argument is sent as newDIDOnly, and the regex goes out as given.
  EXPECT_EQ(mBodies, std::vector<std::string>{
                         R"({"key":"model","matchValue":"^Pixel [0-9]+$","conjunctionFilters":[],"isRegex":true,)"
                         R"("newDIDOnly":true,"doBan":false,"doReject":false,"markRisky":true,)"
                         R"("captureDeviceInfo":true,"execFilteredSecPolicy":true})"});
  EXPECT_EQ(mOut.str(), "successfully set filter f-1\n");
}

TEST_F(Service, ConjunctionIsCheckedAgainstTheFilters) {
  // Replies keyed by method and path let the GET used to check parts and the PUT answer
  // differently.
  mReplies["GET /filters/"] = {200, R"({"f1":{"key":"a","matchValue":"b"},"f2":{"key":"c","matchValue":"d"},)"
                                    R"("both":{"conjunctionFilters":["f1","f2"]}})", {}};
  mReplies["PUT /filters/f3/"] = {200, "", {}};
  EXPECT_EQ(AddFilter(mToken, "f3", "f1+nope", "", "", false, false, false, false, false, false, false).text(),
            "unknown filter nope");
  EXPECT_EQ(AddFilter(mToken, "f3", "f1+both", "", "", false, false, false, false, false, false, false).text(),
            "cannot use both as it is another conjunction filter");
  // A trailing "+" leaves an empty part, reported as an unknown filter with an empty name.
  EXPECT_EQ(AddFilter(mToken, "f3", "f1+", "", "", false, false, false, false, false, false, false).text(),
            "unknown filter ");
  // Parts are sent in the order given, not sorted, and a conjunction filter carries an empty key
  // and match value.
  ASSERT_FALSE(AddFilter(mToken, "f3", "f2+f1", "", "", false, false, false, false, true, false, false));
  EXPECT_EQ(mRequests.back(), "PUT /filters/f3/");
  EXPECT_EQ(mBodies.back(), R"({"key":"","matchValue":"","conjunctionFilters":["f2","f1"],"isRegex":false,)"
                            R"("newDIDOnly":false,"doBan":false,"doReject":false,"markRisky":true,)"
                            R"("captureDeviceInfo":false,"execFilteredSecPolicy":false})");
  // When the filters cannot be read, the conjunction check fails with the listing's activity and
  // hides the body's message.
  mReplies["GET /filters/"] = {503, R"({"Message":"not shown"})", {}};
  EXPECT_EQ(AddFilter(mToken, "f3", "f1+f2", "", "", false, false, false, false, false, false, false).text(),
            "error: Service Unavailable, while getting filters");
}

TEST_F(Service, RemoveReplies) {
  mReply = {200, "", {}};
  ASSERT_FALSE(RemoveFilter(mToken, "f1"));
  // A 404 with an empty body becomes a named not-found message; with a message, that message is
  // reported instead.
  mReply = {404, "", {}};
  EXPECT_EQ(RemoveFilter(mToken, "f1").text(), "filter f1 could not be found");
  mReply = {404, R"({"Message":"gone"})", {}};
  EXPECT_EQ(RemoveFilter(mToken, "f1").text(), "error: gone");
  mReply = {500, "", {}};
  EXPECT_EQ(RemoveFilter(mToken, "f1").text(), "error: Internal Server Error, while removing a filter");
  // The name is part of the DELETE path; only the first removal succeeded, so one success line is
  // printed.
  EXPECT_EQ(mRequests.front(), "DELETE /filters/f1/");
  EXPECT_EQ(mOut.str(), "successfully removed filter f1\n");
}

TEST_F(Service, SamplingReadAndAdminRefusal) {
  // The fixture's token is not an admin, so setting is refused before any request.
  EXPECT_EQ(SetSamplingPercentage(mToken, "1").text(), "setting the sampling percentage requires an admin role");
  EXPECT_TRUE(mRequests.empty());
  mReply = {200, R"({"threshold":4294})", {}};
  ASSERT_FALSE(ShowSamplingPercentage(mToken));
  mReply = {200, R"({"threshold":0})", {}};
  ASSERT_FALSE(ShowSamplingPercentage(mToken));
  EXPECT_EQ(mOut.str(), "sampling percentage is 0.00%\nsampling is disabled\n");
  // One above the largest 32-bit value is refused by the decoder.
  mReply = {200, R"({"threshold":4294967296})", {}};
  EXPECT_EQ(ShowSamplingPercentage(mToken).text(), "sampling threshold: threshold: number out of range");
  // A message in a failing reply is shown; without one the status phrase and activity are used.
  mReply = {400, R"({"Message":"no sampling"})", {}};
  EXPECT_EQ(ShowSamplingPercentage(mToken).text(), "error: no sampling");
  mReply = {400, "", {}};
  EXPECT_EQ(ShowSamplingPercentage(mToken).text(), "error: Bad Request, while getting the sampling threshold");
}

}  // namespace
}  // namespace filter
