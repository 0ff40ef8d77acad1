// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "secstrings/secstrings.h"

namespace secstrings {
namespace {
namespace legacy {
using common::Fail;
// Legacy error texts start with this name, for example "secure strings information: predefined".
constexpr const char* sRecord = "secure strings information";

// Requires an object and reads isEnabled. When Find yields no "predefined" member, Predefined
// stays unset; when there is one, it must be an object whose values are all strings, and the first
// value that is not a string fails with its key named.
common::Result<SecStringsInfo> decodeSecStringsInfo(const nlohmann::json& pRecord) {
  SecStringsInfo aInfo;
  if (auto e = common::ExpectObject(pRecord, sRecord)) return e;
  if (auto e = common::member::Bool(pRecord, "isEnabled", aInfo.IsEnabled, sRecord)) return e;
  const std::string aWhat = std::string(sRecord) + ": predefined";
  if (const auto* aPredefined = common::member::Find(pRecord, "predefined")) {
    if (auto e = common::ExpectObject(*aPredefined, aWhat)) return e;
    std::map<std::string, std::string> aMap;
    for (const auto& [aKey, aValue] : aPredefined->items()) {
      if (!aValue.is_string())
        return Fail(aWhat + ": " + common::Excerpt(aKey) + ": expected a string, got " + common::KindOf(aValue));
      aMap[aKey] = aValue.get<std::string>();
    }
    aInfo.Predefined = std::move(aMap);
  }
  return aInfo;
}

common::Result<std::string> encodeSecStringsInfo(const SecStringsInfo& pInfo) {
  common::ojson j = common::ojson::object();
  j["isEnabled"] = pInfo.IsEnabled;
  if (pInfo.Predefined) {
    common::ojson aMap = common::ojson::object();
    for (const auto& [aKey, aValue] : *pInfo.Predefined) aMap[aKey] = aValue;
    j["predefined"] = std::move(aMap);
  } else {
    // With no map, predefined is written as null, while an empty map is written as {}.
    j["predefined"] = nullptr;
  }
  // A name or value that is not UTF-8 would otherwise be stored altered.
  try {
    (void)j.dump();
  } catch (const nlohmann::json::exception&) {
    return Fail("cannot marshal secure strings information");
  }
  return common::EncodeJSON(j);
}
}  // namespace legacy

// Folds success and failure into one string, so EXPECT_EQ compares error texts as well as output.
std::string outcome(const common::Result<std::string>& r) { return r ? *r : "error: " + r.error().text(); }

TEST(LegacyRecords, SecStrings) {
  common::testing::ExpectSameDecoding<SecStringsInfo>(legacy::decodeSecStringsInfo, decodeSecStringsInfo);
  auto aRecords = common::testing::SampleRecords<SecStringsInfo>();
  // An empty map, and names and values that are not UTF-8 or need escaping.
  aRecords.push_back({true, std::map<std::string, std::string>{}});
  // "\xff" is not valid UTF-8, so both encoders must fail.
  aRecords.push_back({true, std::map<std::string, std::string>{{"\xff", "v"}}});
  // "\xc3" is a truncated UTF-8 sequence, and the other pair needs JSON escaping.
  aRecords.push_back({false, std::map<std::string, std::string>{{"k", "\xc3"}, {"<&>", "\"\n"}}});
  for (const auto& r : aRecords) EXPECT_EQ(outcome(encodeSecStringsInfo(r)), outcome(legacy::encodeSecStringsInfo(r)));
}

}  // namespace
}  // namespace secstrings
