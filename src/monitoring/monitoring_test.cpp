/*
 * Tests the e-mail address pattern and two monitoring paths that must stop after the read,
 * checking both the error text and the requests sent.
 */
#include "monitoring/monitoring.h"

#include <gtest/gtest.h>

#include "common/service_testing.h"

namespace monitoring {
namespace {

TEST(EmailAddress, TheWholeTextMustMatch) {
  // The last good address has a 24-letter final label. The matching bad one has 25 letters, one
  // over the pattern's limit.
  for (const char* aGood : {"a@b.co", "ops.team+alerts_1%x@mail-1.acme.example", "x@y.abcdefghijklmnopqrstuvwx"})
    EXPECT_TRUE(IsValidEmailAddress(aGood)) << aGood;
  for (const char* aBad : {"", "A@b.co", "a@b", "a@b.c", "a@b.co ", " a@b.co", "a@b.co\nx@y.co", "a@@b.co",
                           "a@b.abcdefghijklmnopqrstuvwxy", "a@b.c0m"})
    EXPECT_FALSE(IsValidEmailAddress(aBad)) << aBad;
}

using Service = common::FakeService;

TEST_F(Service, ADomainStoredWithoutARecordIsNotMonitored) {
  mToken.IsAdmin = true;
  mReply = {200, R"({"null.example":null})", {}};
  auto e = UpdateAPIs(mToken, "null.example", 443);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "domain null.example has not been added to the account");
  // Only the GET went out; no PUT of /apis2/ follows a failed lookup.
  EXPECT_EQ(mRequests, std::vector<std::string>{"GET /apis2/"});
}

TEST_F(Service, ARecipientAlreadyListedWritesNothing) {
  mToken.IsAdmin = true;
  mReply = {200, R"({"monitoringRecipients":["a@b.co"],"alertRecipient":"","emergencyContact":""})", {}};
  auto e = AddRecipient(mToken, "a@b.co");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "a@b.co has already been added");
  // The duplicate is caught in the edit, so the monitoring record is never PUT.
  EXPECT_EQ(mRequests, std::vector<std::string>{"GET /monitoring/"});
}

}  // namespace
}  // namespace monitoring
