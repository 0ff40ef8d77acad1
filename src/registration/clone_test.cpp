/*
 * Tests ensureBitcodeUsage against a fake service: each test sets replies keyed by method and
 * path, then checks the requests sent and the bodies of the PUTs.
 */
#include "registration/clone.h"

#include <gtest/gtest.h>

#include "common/service_testing.h"

namespace registration {
namespace {

class Bitcode : public common::FakeService {};

TEST_F(Bitcode, MarksOnlyWhatTheTargetLacks) {
  // The target already has library "2", so of {1, 2, 3} only 1 and 3 are PUT, in input order.
  mReplies["GET /libraries-bitcode/"] = {200, R"({"libraryIDs":["2"]})", {}};
  mReplies["PUT /libraries/bitcode/"] = {200, "", {}};
  ASSERT_FALSE(ensureBitcodeUsage({"1", "2", "3"}, mToken));
  EXPECT_EQ(mRequests, (std::vector<std::string>{"GET /libraries-bitcode/", "PUT /libraries/bitcode/",
                                                 "PUT /libraries/bitcode/"}));
  EXPECT_EQ(mBodies, (std::vector<std::string>{R"({"libraryID":"1","isBitcodeUsage":true})",
                                               R"({"libraryID":"3","isBitcodeUsage":true})"}));
}

// The first PUT fails, so the run ends after one GET and one PUT and "2" is never sent. An empty
// body yields the reason phrase, and a body Message replaces it. A failed GET's Message is ignored
// in favour of the reason phrase.
TEST_F(Bitcode, FirstFailureEnds) {
  mReplies["GET /libraries-bitcode/"] = {200, R"({"libraryIDs":[]})", {}};
  mReplies["PUT /libraries/bitcode/"] = {400, "", {}};
  EXPECT_EQ(ensureBitcodeUsage({"1", "2"}, mToken).text(), "error: Bad Request, while updating bitcode usage");
  EXPECT_EQ(mRequests.size(), 2u);
  mReplies["PUT /libraries/bitcode/"] = {400, R"({"Message":"not compatible"})", {}};
  EXPECT_EQ(ensureBitcodeUsage({"1"}, mToken).text(), "error: not compatible");
  mReplies["GET /libraries-bitcode/"] = {404, R"({"Message":"ignored"})", {}};
  EXPECT_EQ(ensureBitcodeUsage({"1"}, mToken).text(), "error: Not Found, while getting bitcode libraries");
}

}  // namespace
}  // namespace registration
