// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "keyset/keyset.h"

namespace keyset {
namespace {
namespace legacy {

// Sets the members in the order keyID, algorithm, keyLength, the same order as the AddKeyAttr
// member table.
common::ojson ToJSON(const AddKeyAttr& pAttr) {
  common::ojson j = common::ojson::object();
  j["keyID"] = pAttr.KeyID;
  j["algorithm"] = pAttr.Algorithm;
  j["keyLength"] = pAttr.KeyLength;
  return j;
}

// A null value under a key ID becomes a default KeyAttr. Any other value must be an object, and
// each member error names the record and the ID, such as "key set: k1".
Result<std::map<std::string, KeyAttr>> DecodeKeySet(std::string_view pText) {
  const char* aRecord = "key set";
  auto aParsed = common::DecodeReplyObject(pText, aRecord);
  if (!aParsed) return aParsed.error();
  std::map<std::string, KeyAttr> aKeys;
  for (const auto& [aKID, aValue] : aParsed->items()) {
    KeyAttr k;
    if (!aValue.is_null()) {
      const std::string aWhat = std::string(aRecord) + ": " + aKID;
      if (auto e = common::ExpectObject(aValue, aWhat)) return e;
      if (auto e = common::member::String(aValue, "keyUsage", k.KeyUsage, aWhat)) return e;
      if (auto e = common::member::String(aValue, "keyType", k.KeyType, aWhat)) return e;
      if (auto e = common::member::String(aValue, "algorithm", k.Algorithm, aWhat)) return e;
      if (auto e = common::member::StringList(aValue, "apis", k.APIs, aWhat)) return e;
    }
    // Assignment by ID means a key ID repeated in the reply keeps its last value.
    aKeys[aKID] = std::move(k);
  }
  return aKeys;
}

common::ojson ToJSON(const JWKSURIPolicy& pPolicy) {
  common::ojson j = common::ojson::object();
  j["enableJWKSURI"] = pPolicy.EnableJWKSURI;
  return j;
}

Result<JWKSURIPolicy> DecodeJWKSURIPolicy(std::string_view pText) {
  const char* aRecord = "JWKS URI policy";
  auto aParsed = common::DecodeReplyObject(pText, aRecord);
  if (!aParsed) return aParsed.error();
  JWKSURIPolicy p;
  if (auto e = common::member::Bool(*aParsed, "enableJWKSURI", p.EnableJWKSURI, aRecord)) return e;
  return p;
}

}  // namespace legacy

// The whole key set: an error, or every key and its members.
template <class F>
std::string keySetOutcome(F pDecode, const std::string& pBody) {
  // Turns either decoder's result into one string: "error: " plus the text, or a JSON object of
  // each key's dumped members. That way both successes and failures can be compared with a single
  // EXPECT_EQ.
  auto r = pDecode(pBody);
  if (!r) return "error: " + r.error().text();
  common::ojson j = common::ojson::object();
  for (const auto& [aKID, aKey] : *r) j[aKID] = common::testing::Dump(aKey);
  return common::EncodeJSON(j);
}

template <class T>
void expectSameEncoding() {
  common::testing::ExpectSameEncoding<T>([](const T& r) { return legacy::ToJSON(r); },
                                         [](const T& r) { return ToJSON(r); });
}

TEST(LegacyRecords, Keyset) {
  using namespace common::testing;
  expectSameEncoding<AddKeyAttr>();
  expectSameEncoding<JWKSURIPolicy>();
  // Both decoders take text, so each sample is dumped first and the same text goes to each.
  ExpectSameDecoding<JWKSURIPolicy>([](const nlohmann::json& s) { return legacy::DecodeJWKSURIPolicy(s.dump()); },
                                    [](const nlohmann::json& s) { return DecodeJWKSURIPolicy(s.dump()); });
  // Each key sample under an ID with bytes to escape, beside a null key.
  const std::string aKID = "k\"\xc3\xa4" + std::string(40, 'k');
  for (const auto& s : Samples<KeyAttr>()) {
    const std::string aBody = nlohmann::json{{"a", nullptr}, {aKID, s}}.dump();
    EXPECT_EQ(keySetOutcome(DecodeKeySet, aBody), keySetOutcome(legacy::DecodeKeySet, aBody)) << aBody;
  }
  // Not an object, null, truncated and empty replies must give the same error or the same empty
  // set from both decoders.
  for (const char* aBody : {"[]", "null", "{", "{}"})
    EXPECT_EQ(keySetOutcome(DecodeKeySet, aBody), keySetOutcome(legacy::DecodeKeySet, aBody));
}

}  // namespace
}  // namespace keyset
