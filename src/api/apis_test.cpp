/*
 * Tests the API-domain commands against common::FakeService. As these tests use it, mReply sets
 * the reply to requests, mRequests collects "METHOD path" lines and mOut holds what was printed.
 * They pin down the list layout, the wording of read and write errors, and that role or domain
 * checks fail before any request is sent.
 */
#include "api/apis.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/http.h"
#include "common/output.h"
#include "common/service_testing.h"

namespace api {
namespace {

using Service = common::FakeService;

// Names of different lengths show the type column padded to the longest name plus two spaces. The
// order puts upper-case "B.example" before "a.example", an empty algorithm is omitted, and a
// keyset domain's pins are not printed.
TEST_F(Service, ListAlignsTheTypeColumn) {
  mReply = {200,
            R"({"long-name.example.com":{"secretType":"keyset","kid":"k1","algorithm":"RS256","pins":["p"]},)"
            R"("a.example":{"secretType":"account","algorithm":"HS256","kid":"acct","allowWeb":true,"pins":[],)"
            R"("monitorPort":8443},"B.example":{"secretType":"none","algorithm":"","pins":[]}})",
            {}};
  ASSERT_FALSE(ListAPIs(mToken));
  EXPECT_EQ(mRequests, std::vector<std::string>{"GET /apis2/"});
  EXPECT_EQ(mOut.str(),
            "3 API domains:\n"
            " B.example              type:none\n"
            " a.example              type:account, alg:HS256, kid:acct, allowWeb, monitorPort:8443\n"
            " long-name.example.com  type:keyset, alg:RS256, kid:k1\n");
}

// Shows the singular "domain" for one entry and the plural for zero.
TEST_F(Service, ListOfOneAndOfNone) {
  mReply = {200, R"({"a.example":{"secretType":"none","pins":[]}})", {}};
  ASSERT_FALSE(ListAPIs(mToken));
  mReply = {200, "{}", {}};
  ASSERT_FALSE(ListAPIs(mToken));
  EXPECT_EQ(mOut.str(), "1 API domain:\n a.example  type:none\n0 API domains:\n");
}

// On reads, the body's Message is ignored and only the reason phrase appears.
TEST_F(Service, ReadFailuresNameOnlyTheStatus) {
  mReply = {500, R"({"Message":"not this"})", {}};
  auto e = ListAPIs(mToken);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "error: Internal Server Error, while getting API information");
  e = ShowWildcardMode(mToken);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "error: Internal Server Error, while getting wildcard mode");
}

// A reply with status 0 and an error stands for a connection failure; all three reads still count
// as success.
TEST_F(Service, CheckReportsAFailedReadAndSucceeds) {
  mReply = {404, "", {}};
  EXPECT_FALSE(CheckAPIs(mToken));
  mReply = {0, "", common::Fail("no route")};
  EXPECT_FALSE(CheckAPIs(mToken));
  mReply = {200, "{}", {}};
  EXPECT_FALSE(CheckAPIs(mToken));
  EXPECT_EQ(mOut.str(),
            "status error: Not Found, while getting API information\n"
            "connection error: no route, while getting API information\n"
            "API checking succeeded\n");
}

// On writes the body's Message is shown ("error: bad mode"), unlike on reads.
TEST_F(Service, WildcardModeWrites) {
  mReply = {200, "", {}};
  ASSERT_FALSE(SetWildcardMode(mToken, true));
  mReply = {400, R"({"Message":"bad mode"})", {}};
  auto e = SetWildcardMode(mToken, false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "error: bad mode");
  mReply = {200, R"({"enabled":true})", {}};
  ASSERT_FALSE(ShowWildcardMode(mToken));
  EXPECT_EQ(mOut.str(), "wildcard mode was set successfully\nwildcard mode is on\n");
}

// The "/nonexistent" path shows the role check comes before the file read.
TEST_F(Service, AdminOnlyOperationsRefuseBeforeAnyRequest) {
  EXPECT_EQ(RemoveAPIDomain(mToken, "a.example").text(), "remove API requires an admin role");
  EXPECT_EQ(SetAPIs(mToken, "/nonexistent").text(), "setAll APIs requires an admin role");
  EXPECT_TRUE(mRequests.empty());
}

TEST_F(Service, AddRefusesInvalidDomainsBeforeAnyRequest) {
  struct Case {
    std::string domain, message;
  } aCases[] = {
      {"https://a.example", "domain https://a.example is not valid (must not be a URL)"},
      {"http://a.example", "domain http://a.example is not valid"},
      {"https://", "domain https:// is not valid (must not be a URL)"},
      {"*.a.example", "domain *.a.example is not valid"},
  };
  for (const auto& c : aCases)
    EXPECT_EQ(AddNewAPIDomain(mToken, c.domain, "default", false, "", false, 443, false).text(), c.message);
  EXPECT_TRUE(mRequests.empty());
}

// An empty object decodes with an empty algorithm, a string where an object belongs fails, and the
// extra "other" member of a key ID is ignored.
TEST(Records, KeySetAndKeyID) {
  auto aKeys = keyset::DecodeKeySet(R"({"k1":{"keyUsage":"sig","keyType":"RSA","algorithm":"RS256","apis":["a"]},"k2":{}})");
  ASSERT_TRUE(aKeys);
  EXPECT_EQ(aKeys->at("k1").Algorithm, "RS256");
  EXPECT_EQ(aKeys->at("k1").APIs, std::vector<std::string>{"a"});
  EXPECT_EQ(aKeys->at("k2").Algorithm, "");
  EXPECT_FALSE(keyset::DecodeKeySet(R"({"k1":"RS256"})"));
  auto aKID = secret::DecodeKeyID(R"({"keyID":"abc","other":1})");
  ASSERT_TRUE(aKID);
  EXPECT_EQ(aKID->KeyID, "abc");
  EXPECT_EQ(common::EncodeJSON(ToJSON(WildcardMode{false})), R"({"enabled":false})");
}

}  // namespace
}  // namespace api
