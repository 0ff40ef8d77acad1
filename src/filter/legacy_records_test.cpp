// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "filter/filter.h"

namespace filter {
namespace {
namespace legacy {

common::ojson ToJSON(const Attributes& pAttributes) {
  common::ojson j = common::ojson::object();
  j["key"] = pAttributes.Key;
  j["matchValue"] = pAttributes.MatchValue;
  j["conjunctionFilters"] = pAttributes.ConjunctionFilters;
  j["isRegex"] = pAttributes.IsRegex;
  j["newDIDOnly"] = pAttributes.NewDIDOnly;
  j["doBan"] = pAttributes.DoBan;
  j["doReject"] = pAttributes.DoReject;
  j["markRisky"] = pAttributes.MarkRisky;
  j["captureDeviceInfo"] = pAttributes.CaptureDeviceInfo;
  j["execFilteredSecPolicy"] = pAttributes.ExecFilteredSecPolicy;
  return j;
}

// Parses the reply as an object whose members are filters; a null member stays a default
// Attributes, any other must be an object, and the first failing field read ends decoding.
Result<std::map<std::string, Attributes>> DecodeFilters(std::string_view pBody) {
  const std::string aRecord = "filters";
  auto aParsed = common::DecodeReplyObject(pBody, aRecord);
  if (!aParsed) return aParsed.error();
  std::map<std::string, Attributes> aFilters;
  for (const auto& [aName, aValue] : aParsed->items()) {
    Attributes a;
    if (!aValue.is_null()) {
      // Errors name the filter through Excerpt with 32, which is why the test uses names of 30 and
      // 40 characters, one on each side.
      const std::string aWhat = aRecord + ": " + common::Excerpt(aName, 32);
      if (auto e = common::ExpectObject(aValue, aWhat)) return e;
      if (auto e = common::member::String(aValue, "key", a.Key, aWhat)) return e;
      if (auto e = common::member::String(aValue, "matchValue", a.MatchValue, aWhat)) return e;
      if (auto e = common::member::StringList(aValue, "conjunctionFilters", a.ConjunctionFilters, aWhat)) return e;
      if (auto e = common::member::Bool(aValue, "isRegex", a.IsRegex, aWhat)) return e;
      if (auto e = common::member::Bool(aValue, "newDIDOnly", a.NewDIDOnly, aWhat)) return e;
      if (auto e = common::member::Bool(aValue, "doBan", a.DoBan, aWhat)) return e;
      if (auto e = common::member::Bool(aValue, "doReject", a.DoReject, aWhat)) return e;
      if (auto e = common::member::Bool(aValue, "markRisky", a.MarkRisky, aWhat)) return e;
      if (auto e = common::member::Bool(aValue, "captureDeviceInfo", a.CaptureDeviceInfo, aWhat)) return e;
      if (auto e = common::member::Bool(aValue, "execFilteredSecPolicy", a.ExecFilteredSecPolicy, aWhat)) return e;
    }
    // The map orders filters by name regardless of their order in the reply.
    aFilters[aName] = std::move(a);
  }
  return aFilters;
}

common::ojson ToJSON(const SamplingThreshold& pThreshold) {
  common::ojson j = common::ojson::object();
  j["threshold"] = pThreshold.Threshold;
  return j;
}

Result<SamplingThreshold> DecodeSamplingThreshold(std::string_view pBody) {
  const std::string aRecord = "sampling threshold";
  auto aParsed = common::DecodeReplyObject(pBody, aRecord);
  if (!aParsed) return aParsed.error();
  int64_t aValue = 0;
  if (auto e = common::member::Int64(*aParsed, "threshold", aValue, aRecord)) return e;
  // Int64 accepts any 64-bit value, so the 32-bit range is checked separately before narrowing.
  if (aValue < 0 || aValue > 4294967295LL) return common::Fail(aRecord + ": threshold: number out of range");
  return SamplingThreshold{static_cast<uint32_t>(aValue)};
}
}  // namespace legacy

// The filter named pName in a reply holding only the sample.
auto filterNamed(std::string pName, Result<std::map<std::string, Attributes>> (*pDecode)(std::string_view)) {
  // Wraps one sample as the only member of a filters reply so both decoders can be compared record
  // by record; dump escapes the name, and at finds it again after decoding.
  return [=](const nlohmann::json& s) -> Result<Attributes> {
    auto r = pDecode(nlohmann::json{{pName, s}}.dump());
    if (!r) return r.error();
    return r->at(pName);
  };
}

template <class R>
std::string outcome(const R& r) {
  // Renders a success as its encoded JSON and a failure as "error: " plus its text, so both
  // outcomes compare as strings.
  return r ? common::EncodeJSON(common::EncodeValue(*r)) : "error: " + r.error().text();
}

TEST(LegacyRecords, Filter) {
  using common::testing::ExpectSameDecoding;
  using common::testing::ExpectSameEncoding;
  // Names shorter and longer than an excerpt, and one to escape.
  for (const std::string& aName : std::vector<std::string>{"f", std::string(30, 'n'), std::string(40, 'n'), "a\"b\x01"})
    ExpectSameDecoding<Attributes>(filterNamed(aName, legacy::DecodeFilters), filterNamed(aName, DecodeFilters));
  // Whole bodies the per-record check cannot reach: empty, an array, null, an empty object, a null
  // member and a non-object member.
  for (const char* b : {"", "[]", "null", "{}", R"({"a":null,"b":{}})", R"({"a":{},"b":1})"})
    EXPECT_EQ(outcome(DecodeFilters(b)), outcome(legacy::DecodeFilters(b))) << b;
  ExpectSameEncoding<Attributes>([](const Attributes& r) { return legacy::ToJSON(r); },
                                 [](const Attributes& r) { return ToJSON(r); });

  // Sends each sample as the entire reply body.
  auto body = [](auto pDecode) { return [=](const nlohmann::json& s) { return pDecode(s.dump()); }; };
  ExpectSameDecoding<SamplingThreshold>(body(legacy::DecodeSamplingThreshold), body(DecodeSamplingThreshold));
  // Edge values for the range check: the 32-bit maximum, one above it, negative zero, an exponent
  // form and a value beyond 64 bits.
  for (const char* b : {"", "[]", R"({"threshold":4294967295})", R"({"threshold":4294967296})",
                        R"({"threshold":-0})", R"({"threshold":1e3})", R"({"threshold":18446744073709551616})"})
    EXPECT_EQ(outcome(DecodeSamplingThreshold(b)), outcome(legacy::DecodeSamplingThreshold(b))) << b;
  ExpectSameEncoding<SamplingThreshold>([](const SamplingThreshold& r) { return legacy::ToJSON(r); },
                                        [](const SamplingThreshold& r) { return ToJSON(r); });
  // The largest 32-bit threshold encodes identically in both.
  EXPECT_EQ(common::EncodeJSON(ToJSON(SamplingThreshold{4294967295u})),
            common::EncodeJSON(legacy::ToJSON(SamplingThreshold{4294967295u})));
}

}  // namespace
}  // namespace filter
