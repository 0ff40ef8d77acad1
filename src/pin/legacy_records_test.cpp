// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "pin/records.h"

namespace pin {
namespace {
namespace legacy {

// The record helpers of this package, on the one reply decoder.
namespace json {

// These wrappers forward to common::DecodeReplyObject and common::member. The hand-written
// decoders below therefore differ from the table-driven ones only in the fields and order they
// spell out, not in how each field is parsed.
Result<nlohmann::json> ParseObject(std::string_view pText, const std::string& pRecord) {
  return common::DecodeReplyObject(pText, pRecord);
}

Error String(const nlohmann::json& pObject, const char* pKey, std::string& pOut, const std::string& pRecord) {
  return common::member::String(pObject, pKey, pOut, pRecord);
}

Error Bool(const nlohmann::json& pObject, const char* pKey, bool& pOut, const std::string& pRecord) {
  return common::member::Bool(pObject, pKey, pOut, pRecord);
}

Error Int64(const nlohmann::json& pObject, const char* pKey, int64_t& pOut, const std::string& pRecord) {
  return common::member::Int64(pObject, pKey, pOut, pRecord);
}

Error StringList(const nlohmann::json& pObject, const char* pKey, std::vector<std::string>& pOut,
                 const std::string& pRecord) {
  return common::member::StringList(pObject, pKey, pOut, pRecord);
}

}  // namespace json

// secretType, algorithm and pins are always written. allowWeb is written only when true, kid only
// when non-empty, and monitorPort only when non-zero.
common::ojson ToJSON(const APIConfiguration& pConfig) {
  common::ojson j = common::ojson::object();
  j["secretType"] = pConfig.SecretType;
  if (pConfig.AllowWeb) j["allowWeb"] = true;
  if (!pConfig.KID.empty()) j["kid"] = pConfig.KID;
  j["algorithm"] = pConfig.Algorithm;
  j["pins"] = pConfig.Pins;
  if (pConfig.MonitorPort != 0) j["monitorPort"] = pConfig.MonitorPort;
  return j;
}

// Fields are read in sequence, and the first failing field's error is returned.
Result<APIConfiguration> DecodeAPIConfiguration(const nlohmann::json& pValue) {
  const std::string aRecord = "API configuration";
  if (auto e = common::ExpectObject(pValue, aRecord)) return e;
  APIConfiguration c;
  if (auto e = json::String(pValue, "secretType", c.SecretType, aRecord)) return e;
  if (auto e = json::Bool(pValue, "allowWeb", c.AllowWeb, aRecord)) return e;
  if (auto e = json::String(pValue, "kid", c.KID, aRecord)) return e;
  if (auto e = json::String(pValue, "algorithm", c.Algorithm, aRecord)) return e;
  if (auto e = json::StringList(pValue, "pins", c.Pins, aRecord)) return e;
  if (auto e = json::Int64(pValue, "monitorPort", c.MonitorPort, aRecord)) return e;
  return c;
}

// A domain with no configuration is kept and written as JSON null rather than dropped.
common::ojson ToJSON(const APIConfigurationMap& pMap) {
  common::ojson j = common::ojson::object();
  for (const auto& [aDomain, aConfig] : pMap) j[aDomain] = aConfig ? legacy::ToJSON(*aConfig) : common::ojson(nullptr);
  return j;
}

// Null values stay in the map as nullopt entries. Every other value must decode as a
// configuration, and the first that fails rejects the whole map. For example, {"a":1} fails in
// ExpectObject for "a".
Result<APIConfigurationMap> DecodeAPIConfigurationMap(std::string_view pText) {
  auto aParsed = json::ParseObject(pText, "API configuration");
  if (!aParsed) return aParsed.error();
  APIConfigurationMap aMap;
  for (const auto& [aDomain, aValue] : aParsed->items()) {
    if (aValue.is_null()) {
      aMap[aDomain] = std::nullopt;
      continue;
    }
    auto aConfig = DecodeAPIConfiguration(aValue);
    if (!aConfig) return aConfig.error();
    aMap[aDomain] = std::move(*aConfig);
  }
  return aMap;
}

std::string EncodeAPIConfigurationMap(const APIConfigurationMap& pMap, int pIndent) {
  return common::EncodeJSON(legacy::ToJSON(pMap), pIndent);
}

Result<DomainInfo> DecodeDomainInfo(std::string_view pText) {
  const std::string aRecord = "domain information";
  auto aParsed = json::ParseObject(pText, aRecord);
  if (!aParsed) return aParsed.error();
  DomainInfo d;
  if (auto e = json::String(*aParsed, "type", d.Type, aRecord)) return e;
  if (auto e = json::String(*aParsed, "algorithm", d.Algorithm, aRecord)) return e;
  return d;
}

common::ojson ToJSON(const ManagedTrustRootsPolicy& pPolicy) {
  common::ojson j = common::ojson::object();
  j["useManagedTrustRoots"] = pPolicy.UseManagedTrustRoots;
  return j;
}

Result<ManagedTrustRootsPolicy> DecodeManagedTrustRootsPolicy(std::string_view pText) {
  const std::string aRecord = "managed trust roots policy";
  auto aParsed = json::ParseObject(pText, aRecord);
  if (!aParsed) return aParsed.error();
  ManagedTrustRootsPolicy p;
  if (auto e = json::Bool(*aParsed, "useManagedTrustRoots", p.UseManagedTrustRoots, aRecord)) return e;
  return p;
}

common::ojson ToJSON(const PinTestURLSetting& pSetting) {
  common::ojson j = common::ojson::object();
  j["testURL"] = pSetting.TestURL;
  return j;
}

Result<PinTestURLSetting> DecodePinTestURLSetting(std::string_view pText) {
  const std::string aRecord = "pinning test URL setting";
  auto aParsed = json::ParseObject(pText, aRecord);
  if (!aParsed) return aParsed.error();
  PinTestURLSetting s;
  if (auto e = json::String(*aParsed, "testURL", s.TestURL, aRecord)) return e;
  return s;
}

}  // namespace legacy

// Adapts a text-taking decoder to the JSON-taking form ExpectSameDecoding calls, by dumping each
// sample back to text. Both decoders therefore see identical input.
template <class F>
auto fromText(F pDecode) {
  return [=](const nlohmann::json& s) { return pDecode(s.dump()); };
}

// The whole map: an error, or the text written back.
template <class F>
std::string mapOutcome(F pDecode, const std::string& pBody) {
  auto r = pDecode(pBody);
  return r ? EncodeAPIConfigurationMap(*r, 2) : "error: " + r.error().text();
}

TEST(LegacyRecords, Pin) {
  using namespace common::testing;
  // DecodeAPIConfiguration takes parsed JSON directly, so it needs no fromText. DomainInfo is
  // compared for decoding only.
  ExpectSameDecoding<APIConfiguration>(legacy::DecodeAPIConfiguration, DecodeAPIConfiguration);
  ExpectSameEncoding<APIConfiguration>([](const APIConfiguration& r) { return legacy::ToJSON(r); },
                                       [](const APIConfiguration& r) { return ToJSON(r); });
  ExpectSameDecoding<DomainInfo>(fromText(legacy::DecodeDomainInfo), fromText(DecodeDomainInfo));
  ExpectSameDecoding<ManagedTrustRootsPolicy>(fromText(legacy::DecodeManagedTrustRootsPolicy),
                                              fromText(DecodeManagedTrustRootsPolicy));
  ExpectSameEncoding<ManagedTrustRootsPolicy>([](const ManagedTrustRootsPolicy& r) { return legacy::ToJSON(r); },
                                              [](const ManagedTrustRootsPolicy& r) { return ToJSON(r); });
  ExpectSameDecoding<PinTestURLSetting>(fromText(legacy::DecodePinTestURLSetting),
                                        fromText(DecodePinTestURLSetting));
  ExpectSameEncoding<PinTestURLSetting>([](const PinTestURLSetting& r) { return legacy::ToJSON(r); },
                                        [](const PinTestURLSetting& r) { return ToJSON(r); });

  // The domain map, each sample beside a null domain and a set one.
  for (const auto& s : Samples<APIConfiguration>()) {
    // "c.example" holds an empty object, whose missing fields must be treated alike by both
    // decoders, whether they succeed or fail.
    const std::string aBody = nlohmann::json{{"a.example", nullptr}, {"b.example", s}, {"c.example", nlohmann::json::object()}}.dump();
    EXPECT_EQ(mapOutcome(DecodeAPIConfigurationMap, aBody), mapOutcome(legacy::DecodeAPIConfigurationMap, aBody))
        << aBody;
  }
  // An array, a null, truncated text and an object with a non-object value must each give the same
  // error text from both.
  for (const char* aBody : {"[]", "null", "{", "{\"a\":1}"})
    EXPECT_EQ(mapOutcome(DecodeAPIConfigurationMap, aBody), mapOutcome(legacy::DecodeAPIConfigurationMap, aBody));
  for (const auto& r : SampleRecords<APIConfiguration>()) {
    const APIConfigurationMap aMap{{"a", std::nullopt}, {"b", r}};
    // Compares the map encoding both at -1 and at indent 2.
    for (int aIndent : {-1, 2})
      EXPECT_EQ(EncodeAPIConfigurationMap(aMap, aIndent), legacy::EncodeAPIConfigurationMap(aMap, aIndent));
  }
}

}  // namespace
}  // namespace pin
