// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "token/token.h"

namespace token {
namespace {
namespace legacy {
// The body of the old GenExample.
common::ojson ToJSON(const GenExampleReq& aReq) {
  common::ojson aBody = common::ojson::object();
  aBody["type"] = aReq.Type;
  aBody["api"] = aReq.API;
  aBody["payData"] = aReq.PayData;
  return aBody;
}
}  // namespace legacy

TEST(LegacyRecords, Token) {
  common::testing::ExpectSameEncoding<GenExampleReq>(legacy::ToJSON, [](const GenExampleReq& r) { return ToJSON(r); });
}

}  // namespace
}  // namespace token
