// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "forcepass/forcepass.h"

namespace forcepass {
namespace {
namespace legacy {
// Reference decoder: the body must be a JSON object, and devKey is read as an optional string
// under the record name "development key".
Result<ForcePassDevKey> DecodeForcePassDevKey(std::string_view pBody) {
  const std::string aRecord = "development key";
  auto aParsed = common::DecodeReplyObject(pBody, aRecord);
  if (!aParsed) return aParsed.error();
  ForcePassDevKey k;
  if (auto e = common::member::String(*aParsed, "devKey", k.DevKey, aRecord)) return e;
  return k;
}
}  // namespace legacy

TEST(LegacyRecords, ForcePass) {
  // Adapts a decoder that takes reply text into one that takes a JSON value, by serialising the
  // value with dump.
  auto body = [](auto pDecode) { return [=](const nlohmann::json& s) { return pDecode(s.dump()); }; };
  common::testing::ExpectSameDecoding<ForcePassDevKey>(body(legacy::DecodeForcePassDevKey),
                                                       body(DecodeForcePassDevKey));
  // Malformed bodies (empty, cut off, an array, trailing text) must fail with identical error
  // text; the body is printed on a mismatch.
  for (const char* b : {"", "{", "[]", "{}x"})
    EXPECT_EQ(DecodeForcePassDevKey(b).error().text(), legacy::DecodeForcePassDevKey(b).error().text()) << b;
}

}  // namespace
}  // namespace forcepass
