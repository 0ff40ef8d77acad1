// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "secret/secret.h"

namespace secret {
namespace {
namespace legacy {

// Parses the text as a reply object and returns that error unchanged if parsing fails; it then
// reads "tokenSecret", and the first failing member returns its error. The record name is the same
// one the header's member table uses.
Result<tokenSecret> DecodeTokenSecret(std::string_view pText) {
  const char* aRecord = "token secret";
  auto aParsed = common::DecodeReplyObject(pText, aRecord);
  if (!aParsed) return aParsed.error();
  tokenSecret s;
  if (auto e = common::member::String(*aParsed, "tokenSecret", s.TokenSecret, aRecord)) return e;
  return s;
}

common::ojson ToJSON(const keyID& pKeyID) {
  common::ojson j = common::ojson::object();
  // The key ID is always written, so an empty key ID is encoded as "" rather than left out.
  j["keyID"] = pKeyID.KeyID;
  return j;
}

Result<keyID> DecodeKeyID(std::string_view pText) {
  const char* aRecord = "key ID";
  auto aParsed = common::DecodeReplyObject(pText, aRecord);
  if (!aParsed) return aParsed.error();
  keyID k;
  if (auto e = common::member::String(*aParsed, "keyID", k.KeyID, aRecord)) return e;
  return k;
}

common::ojson ToJSON(const messageSigningKeyRequest& pRequest) {
  common::ojson j = common::ojson::object();
  j["operation"] = pRequest.Operation;
  return j;
}

// The members are read in the order kid, encoding, secret, and the first one that fails stops
// decoding, so only that one is reported.
Result<messageSigningKeyResponse> DecodeMessageSigningKeyResponse(std::string_view pText) {
  const char* aRecord = "message signing key";
  auto aParsed = common::DecodeReplyObject(pText, aRecord);
  if (!aParsed) return aParsed.error();
  messageSigningKeyResponse r;
  if (auto e = common::member::String(*aParsed, "kid", r.KID, aRecord)) return e;
  if (auto e = common::member::String(*aParsed, "encoding", r.Encoding, aRecord)) return e;
  if (auto e = common::member::String(*aParsed, "secret", r.Secret, aRecord)) return e;
  return r;
}

common::ojson ToJSON(const jwkInfo& pInfo) {
  common::ojson j = common::ojson::object();
  j["kty"] = pInfo.Kty;
  j["use"] = pInfo.Use;
  // Only kid is left out when empty, matching sOmitEmpty in the header's table; the other four
  // members are always written.
  if (!pInfo.Kid.empty()) j["kid"] = pInfo.Kid;
  j["k"] = pInfo.Key;
  j["alg"] = pInfo.Alg;
  return j;
}
}  // namespace legacy

// Turns a decoder that takes text into one that takes parsed JSON by dumping the JSON back to
// text, so the legacy and table decoders both receive the same samples. pDecode is captured by
// copy.
template <class F>
auto fromText(F pDecode) {
  return [=](const nlohmann::json& s) { return pDecode(s.dump()); };
}

// Both ToJSON overloads of a record.
template <class T>
void expectSameEncoding() {
  // Both lambdas are fixed to one T, so the overloaded name ToJSON resolves to that record's
  // overload in each namespace.
  common::testing::ExpectSameEncoding<T>([](const T& r) { return legacy::ToJSON(r); },
                                         [](const T& r) { return ToJSON(r); });
}

// Decoding is compared for the three reply records and encoding for the three records that are
// sent or written.
TEST(LegacyRecords, Secret) {
  using common::testing::ExpectSameDecoding;
  ExpectSameDecoding<tokenSecret>(fromText(legacy::DecodeTokenSecret), fromText(DecodeTokenSecret));
  ExpectSameDecoding<keyID>(fromText(legacy::DecodeKeyID), fromText(DecodeKeyID));
  ExpectSameDecoding<messageSigningKeyResponse>(fromText(legacy::DecodeMessageSigningKeyResponse),
                                                fromText(DecodeMessageSigningKeyResponse));
  expectSameEncoding<keyID>();
  expectSameEncoding<messageSigningKeyRequest>();
  expectSameEncoding<jwkInfo>();
}

}  // namespace
}  // namespace secret
