// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "users/users.h"

namespace users {
namespace {
namespace legacy {
// This is the same record name as in users.cpp, so the error texts of both decoders can match.
const char* const sTokenListRecord = "management tokens";

// Each item must be an object with a string "accessToken" and a bool "isPasswordProtected". The
// first item that fails ends the decode with its error.
common::Result<std::vector<managementToken>> decodeManagementTokens(const std::string& pBody) {
  auto aList = common::DecodeReplyArray(pBody, sTokenListRecord);
  if (!aList) return aList.error();
  std::vector<managementToken> aTokens;
  for (const auto& aItem : *aList) {
    if (auto e = common::ExpectObject(aItem, std::string(sTokenListRecord) + " item")) return e;
    managementToken t;
    if (auto e = common::member::String(aItem, "accessToken", t.ManagementToken, sTokenListRecord)) return e;
    if (auto e = common::member::Bool(aItem, "isPasswordProtected", t.IsPasswordProtected, sTokenListRecord)) return e;
    aTokens.push_back(std::move(t));
  }
  return aTokens;
}

// The bodies of the old AddToken, RevokeToken and SendOnboardingTo.
common::ojson NewToken(const newManagementToken& r) {
  common::ojson aRequest;
  aRequest["userEmail"] = r.UserEmail;
  aRequest["userName"] = r.UserName;
  aRequest["isAdmin"] = r.IsAdmin;
  aRequest["isDelegate"] = r.IsDelegate;
  aRequest["isPentest"] = r.IsPentest;
  aRequest["isAutomation"] = r.IsAutomation;
  aRequest["expiryTime"] = r.ExpiryTime;
  aRequest["requirePassword"] = r.RequirePassword;
  return aRequest;
}
common::ojson Revocation(const std::string& aTokenString) {
  common::ojson aRequest;
  aRequest["accessToken"] = aTokenString;
  aRequest["isPasswordProtected"] = false;
  return aRequest;
}
common::ojson Resend(const std::string& pEmail) {
  common::ojson aRequest;
  aRequest["userEmail"] = pEmail;
  return aRequest;
}
}  // namespace legacy

// Turns a list decoder into a decoder for one record by wrapping the record in a one-item array.
// ExpectSameDecoding can then feed both decoders single records.
auto firstOf(common::Result<std::vector<managementToken>> (*pDecode)(const std::string&)) {
  return [=](const nlohmann::json& s) -> common::Result<managementToken> {
    auto r = pDecode("[" + s.dump() + "]");
    if (!r) return r.error();
    if (r->size() != 1) return common::Fail("not one item");
    return r->front();
  };
}

// Renders a success and a failure as one string, so the two decoders can be compared with
// EXPECT_EQ, error texts included.
template <class R>
std::string outcome(const R& r) {
  return r ? common::EncodeJSON(common::EncodeValue(*r)) : "error: " + r.error().text();
}

TEST(LegacyRecords, Users) {
  using common::testing::SampleRecords;
  common::testing::ExpectSameDecoding<managementToken>(firstOf(legacy::decodeManagementTokens),
                                                       firstOf(decodeManagementTokens));
  // The bodies cover: empty text, an object instead of a list, null, an empty list, a null item, a
  // non-object second item, and a wrong-typed member in the second item.
  for (const char* b : {"", "{}", "null", "[]", "[null]", "[{},1]", R"([{"accessToken":"a"},{"accessToken":1}])"})
    EXPECT_EQ(outcome(decodeManagementTokens(b)), outcome(legacy::decodeManagementTokens(b))) << b;

  common::testing::ExpectSameEncoding<newManagementToken>(legacy::NewToken, [](const newManagementToken& r) {
    return common::EncodeRecord(r);
  });
  for (const auto& r : SampleRecords<managementToken>()) {
    // The revocation body is a managementToken with IsPasswordProtected false, which matches what
    // legacy::Revocation builds.
    EXPECT_EQ(common::EncodeJSON(common::EncodeRecord(managementToken{r.ManagementToken, false})),
              common::EncodeJSON(legacy::Revocation(r.ManagementToken)));
  }
  for (const auto& r : SampleRecords<onboardingResend>())
    EXPECT_EQ(common::EncodeJSON(common::EncodeRecord(r)), common::EncodeJSON(legacy::Resend(r.UserEmail)));
}

}  // namespace
}  // namespace users
