// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "api/apis.h"
#include "common/members_testing.h"
#include "common/reply.h"

namespace api {
namespace {
namespace legacy {

// The pin package's record helpers that the codecs used.
namespace pin::json {
// Delegates to common::DecodeReplyObject, so the legacy decoder below keeps its original shape.
Result<nlohmann::json> ParseObject(std::string_view pText, const std::string& pRecord) {
  return common::DecodeReplyObject(pText, pRecord);
}

Error Bool(const nlohmann::json& pObject, const char* pKey, bool& pOut, const std::string& pRecord) {
  return common::member::Bool(pObject, pKey, pOut, pRecord);
}
}  // namespace pin::json

// Hand-built encoding with a single "enabled" member, compared with the MemberTable encoding.
common::ojson ToJSON(const WildcardMode& pMode) {
  common::ojson j = common::ojson::object();
  j["enabled"] = pMode.Enabled;
  return j;
}

// Uses the same record name as the MemberTable, so the two decoders' error texts can match.
Result<WildcardMode> DecodeWildcardMode(std::string_view pText) {
  const std::string aRecord = "wildcard mode";
  auto aParsed = pin::json::ParseObject(pText, aRecord);
  if (!aParsed) return aParsed.error();
  WildcardMode m;
  if (auto e = pin::json::Bool(*aParsed, "enabled", m.Enabled, aRecord)) return e;
  return m;
}
}  // namespace legacy

// Each lambda turns the sample back into text with dump(), because both decoders take a string.
TEST(LegacyRecords, Api) {
  common::testing::ExpectSameDecoding<WildcardMode>(
      [](const nlohmann::json& s) { return legacy::DecodeWildcardMode(s.dump()); },
      [](const nlohmann::json& s) { return DecodeWildcardMode(s.dump()); });
  common::testing::ExpectSameEncoding<WildcardMode>([](const WildcardMode& r) { return legacy::ToJSON(r); },
                                                    [](const WildcardMode& r) { return ToJSON(r); });
}

}  // namespace
}  // namespace api
