/*
 * Tests the secure strings codec, the entry limits in addEntry and the service commands against
 * common::FakeService. Service tests set mReply, or per-route mReplies, before the call.
 * Afterwards they read what was printed from mOut and which requests went out from mRequests.
 */
#include "secstrings/secstrings.h"

#include <gtest/gtest.h>

#include "common/reply.h"
#include "common/service_testing.h"
#include "platform/stdin_testing.h"

namespace secstrings {
namespace {

using Service = common::FakeService;

// Decodes the text in the same two steps as a service reply: first the object check under the
// record name, then the table-driven decode of SecStringsInfo.
SecStringsInfo decoded(const std::string& pText) {
  auto aJSON = common::DecodeReplyObject(pText, "secure strings information");
  EXPECT_TRUE(aJSON);
  auto aInfo = decodeSecStringsInfo(*aJSON);
  EXPECT_TRUE(aInfo) << aInfo.error().text();
  return *aInfo;
}

TEST(SecStringsInfo, NullPredefinedSurvivesTheRoundTrip) {
  auto aInfo = decoded(R"({"isEnabled":true,"predefined":null})");
  EXPECT_FALSE(aInfo.Predefined);
  EXPECT_EQ(*encodeSecStringsInfo(aInfo), R"({"isEnabled":true,"predefined":null})");
  aInfo = decoded(R"({"predefined":{"b":"2","a":"<1>"},"isEnabled":false,"other":1})");
  EXPECT_EQ(*encodeSecStringsInfo(aInfo), R"({"isEnabled":false,"predefined":{"a":"\u003c1\u003e","b":"2"}})");
  auto aJSON = common::DecodeReplyObject(R"({"predefined":{"a":1}})", "x");
  EXPECT_EQ(decodeSecStringsInfo(*aJSON).error().text(),
            "secure strings information: predefined: 'a': expected a string, got a number");
  aInfo.Predefined = {{{"k", std::string("\xff")}}};
  EXPECT_EQ(encodeSecStringsInfo(aInfo).error().text(), "cannot marshal secure strings information");
}

// The count limit is 16 entries, and replacing an existing key does not add to the count. The size
// limit of 8192 bytes counts the key together with the value.
TEST(AddEntry, LimitsOnCountAndTotalSize) {
  SecStringsInfo aInfo;
  for (int i = 0; i < 16; ++i) ASSERT_FALSE(addEntry(aInfo, "k" + std::to_string(i), "v"));
  EXPECT_FALSE(addEntry(aInfo, "k3", "replaced"));  // replacing keeps the count at 16
  EXPECT_EQ(aInfo.Predefined->size(), 16u);
  EXPECT_EQ(addEntry(aInfo, "k16", "v").text(), "error: too many secure strings defined");

  SecStringsInfo aBig;
  ASSERT_FALSE(addEntry(aBig, "a", std::string(8191, 'x')));  // 8192 bytes in all
  // The key "a" is 1 byte and the value is 8192, so 1 + 8192 = 8193 is over sMaxTotalBytes.
  EXPECT_EQ(addEntry(aBig, "a", std::string(8192, 'x')).text(), "error: predefined strings too large");
}

// Keys are listed in byte order, so "B" comes before "a". Values are aligned one space past the
// longest "key:": "long:" is 5 characters, so " B:" is followed by 4 spaces. One entry uses the
// singular "string". A null list prints only the enablement line. A disabled feature prints only
// its own line, even when entries exist.
TEST_F(Service, ListingIsSortedAndAligned) {
  mReply = {200, R"({"isEnabled":true,"predefined":{"long":"y","a":"x","B":"z"}})", {}};
  ASSERT_FALSE(ShowSecStrings(mToken));
  mReply = {200, R"({"isEnabled":true,"predefined":{"only":"v"}})", {}};
  ASSERT_FALSE(ShowSecStrings(mToken));
  mReply = {200, R"({"isEnabled":true,"predefined":null})", {}};
  ASSERT_FALSE(ShowSecStrings(mToken));
  mReply = {200, R"({"isEnabled":false,"predefined":{"a":"x"}})", {}};
  ASSERT_FALSE(ShowSecStrings(mToken));
  EXPECT_EQ(mOut.str(),
            "secure strings feature is enabled\n3 predefined strings:\n B:    z\n a:    x\n long: y\n"
            "secure strings feature is enabled\n1 predefined string:\n only: v\n"
            "secure strings feature is enabled\n"
            "secure strings feature is disabled\n");
}

// A 65-byte key is over sMaxKeyNameBytes and is refused before the role check, while 64 bytes
// reaches the role check. The empty mOut and mRequests show that each refusal comes before any
// prompt or request.
TEST_F(Service, RefusalsBeforeAnyPrompt) {
  mToken.IsAdmin = false;
  EXPECT_EQ(AddKey(mToken, std::string(65, 'k'), "v").text(), "key name is too long");
  EXPECT_EQ(AddKey(mToken, std::string(64, 'k'), "v").text(),
            "adding a predefined secure string requires an admin role");
  EXPECT_EQ(RemoveKey(mToken, "k").text(), "removing a predefined secure string requires an admin role");
  EXPECT_EQ(SetEnablement(mToken, true).text(), "changing enablement requires an admin role");
  EXPECT_EQ(mOut.str(), "");
  EXPECT_TRUE(mRequests.empty());
}

// A 500 with an empty body gives the reason phrase, and a "Message" member replaces that phrase.
// SetEnablement's prompt is answered YES from stdin, so the 409 on PUT surfaces as "Conflict".
TEST_F(Service, ReadAndWriteFailures) {
  mReply = {500, "", {}};
  EXPECT_EQ(ShowSecStrings(mToken).text(),
            "error: Internal Server Error, while trying to get secure strings information");
  mReply = {500, R"({"Message":"broken"})", {}};
  EXPECT_EQ(ShowSecStrings(mToken).text(), "error: broken");
  mToken.IsAdmin = true;
  mReplies["GET /secstrings/"] = {200, R"({"isEnabled":false,"predefined":null})", {}};
  mReplies["PUT /secstrings/"] = {409, "", {}};
  platform::testing::StdinFrom aAnswer("YES\n");
  EXPECT_EQ(SetEnablement(mToken, true).text(), "error: Conflict, while trying to set secure strings information");
}

}  // namespace
}  // namespace secstrings
