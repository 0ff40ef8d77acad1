// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "safetynet/safetynet.h"

namespace safetynet {
namespace {
namespace legacy {
constexpr const char* sRecord = "SafetyNet information";

// The reference decoder requires an object and reads "apiKey" through the string member helper,
// under the same record name as the table.
Result<SNInfo> DecodeSNInfo(const nlohmann::json& pValue) {
  if (auto e = common::ExpectObject(pValue, sRecord)) return e;
  SNInfo a;
  if (auto e = common::member::String(pValue, "apiKey", a.APIKey, sRecord)) return e;
  return a;
}

// The reference encoder always writes "apiKey", even when it is empty.
common::ojson ToJSON(const SNInfo& pInfo) {
  common::ojson j = common::ojson::object();
  j["apiKey"] = pInfo.APIKey;
  return j;
}
}  // namespace legacy

// The table-driven DecodeSNInfo and ToJSON must give the same results as the reference pair for
// every input the helpers try.
TEST(LegacyRecords, SafetyNet) {
  common::testing::ExpectSameDecoding<SNInfo>(legacy::DecodeSNInfo, DecodeSNInfo);
  common::testing::ExpectSameEncoding<SNInfo>(legacy::ToJSON, [](const SNInfo& r) { return ToJSON(r); });
}

}  // namespace
}  // namespace safetynet
