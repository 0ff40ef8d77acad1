// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "web/web.h"

namespace web {
namespace {
namespace legacy {

namespace m = common::member;
using common::ojson;

// Prefix of every error path from these decoders, as in "web configuration: tokenLifetimeSecs:
// number out of range".
constexpr const char* sRecord = "web configuration";

// Unsigned members: an absent or null member keeps its default.
Error unsignedMember(const nlohmann::json& pObject, const char* pKey, uint64_t pMax, uint64_t& pOut,
                     const std::string& pRecord) {
  // The kinds are checked in turn. An unsigned number is range-checked against pMax. A remaining
  // integer can only be negative, so -1 reports out of range. 1.5 reports a fraction. A string or
  // other kind is named through common::KindOf.
  const auto* v = m::Find(pObject, pKey);
  if (!v) return {};
  const std::string aWhat = pRecord + ": " + pKey;
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > pMax) return common::Fail(aWhat + ": number out of range");
    pOut = v->get<uint64_t>();
    return {};
  }
  if (v->is_number_integer()) return common::Fail(aWhat + ": number out of range");
  if (v->is_number_float()) return common::Fail(aWhat + ": expected an integer, got a fraction");
  return common::Fail(aWhat + ": expected an integer, got " + common::KindOf(*v));
}

Error uint32Member(const nlohmann::json& pObject, const char* pKey, uint32_t& pOut, const std::string& pRecord) {
  // Starting from the current value keeps the default when the member is absent. 4294967296
  // exceeds UINT32_MAX and fails, so the narrowing cast below never loses bits.
  uint64_t aValue = pOut;
  if (auto e = unsignedMember(pObject, pKey, UINT32_MAX, aValue, pRecord)) return e;
  pOut = (uint32_t)aValue;
  return {};
}

Error listMember(const nlohmann::json& pObject, const char* pKey, std::optional<std::vector<std::string>>& pOut,
                 const std::string& pRecord) {
  // An absent member leaves pOut as it was. A present one replaces it only after every element
  // decodes as a string.
  if (!m::Find(pObject, pKey)) return {};
  std::vector<std::string> aList;
  if (auto e = m::StringList(pObject, pKey, aList, pRecord)) return e;
  pOut = std::move(aList);
  return {};
}

ojson listJSON(const std::optional<std::vector<std::string>>& pList) {
  // nullopt becomes JSON null while an empty list stays [], so the two remain distinguishable
  // after encoding.
  if (!pList) return nullptr;
  return ojson(*pList);
}

// ---- records

ojson toJSON(const FingerprintJSSubs& s) {
  // Every member is written, defaults included, in a fixed order. The secret API key goes out
  // under the name apiToken.
  ojson j = ojson::object();
  j["apiToken"] = s.SecretAPIKey;
  j["region"] = s.Region;
  j["maxElapsedTimeMillis"] = s.MaxElapsedTimeMillis;
  j["maxBotProbability"] = s.MaxBotProbability;
  j["rateLimit"] = s.RateLimit;
  j["embedResult"] = s.EmbedResult;
  j["overrideURL"] = s.OverrideURL;
  j["resultLifetimeSecs"] = s.ResultLifetimeSecs;
  j["resultGraceSecs"] = s.ResultGraceSecs;
  return j;
}

ojson toJSON(const CaptchaSite& s, bool pWithActions) {
  ojson j = ojson::object();
  j["secret"] = s.Secret;
  j["domains"] = listJSON(s.Domains);
  // Only reCAPTCHA sites carry actions. For hCaptcha the key is left out entirely rather than
  // written as null.
  if (pWithActions) j["actions"] = listJSON(s.Actions);
  j["minScore"] = s.MinScore;
  j["rateLimit"] = s.RateLimit;
  j["includeIP"] = s.IncludeIP;
  j["embedResult"] = s.EmbedResult;
  j["overrideURL"] = s.OverrideURL;
  j["resultLifetimeSecs"] = s.ResultLifetimeSecs;
  j["resultGraceSecs"] = s.ResultGraceSecs;
  return j;
}

template <class T, class F>
ojson mapJSON(const std::optional<std::map<std::string, T>>& pMap, F pEncode) {
  // An absent map encodes as null. Otherwise entries are added in the std::map's ascending key
  // order.
  if (!pMap) return nullptr;
  ojson j = ojson::object();
  for (const auto& [k, v] : *pMap) j[k] = pEncode(v);
  return j;
}

Result<FingerprintJSSubs> decodeSubs(const nlohmann::json& v, const std::string& pWhat) {
  // Members are read in the order they are encoded, and the first failure is returned. rateLimit
  // takes any unsigned 64-bit value but still refuses negatives and fractions.
  if (auto e = common::ExpectObject(v, pWhat)) return e;
  FingerprintJSSubs s;
  if (auto e = m::String(v, "apiToken", s.SecretAPIKey, pWhat)) return e;
  if (auto e = m::String(v, "region", s.Region, pWhat)) return e;
  if (auto e = m::Int64(v, "maxElapsedTimeMillis", s.MaxElapsedTimeMillis, pWhat)) return e;
  if (auto e = m::Double(v, "maxBotProbability", s.MaxBotProbability, pWhat)) return e;
  if (auto e = unsignedMember(v, "rateLimit", UINT64_MAX, s.RateLimit, pWhat)) return e;
  if (auto e = m::Bool(v, "embedResult", s.EmbedResult, pWhat)) return e;
  if (auto e = m::String(v, "overrideURL", s.OverrideURL, pWhat)) return e;
  if (auto e = uint32Member(v, "resultLifetimeSecs", s.ResultLifetimeSecs, pWhat)) return e;
  if (auto e = uint32Member(v, "resultGraceSecs", s.ResultGraceSecs, pWhat)) return e;
  return s;
}

Result<CaptchaSite> decodeSite(const nlohmann::json& v, const std::string& pWhat, bool pWithActions) {
  if (auto e = common::ExpectObject(v, pWhat)) return e;
  CaptchaSite s;
  if (auto e = m::String(v, "secret", s.Secret, pWhat)) return e;
  if (auto e = listMember(v, "domains", s.Domains, pWhat)) return e;
  // hCaptcha sites never read actions, so whatever that member holds is ignored and Actions keeps
  // its default.
  if (pWithActions)
    if (auto e = listMember(v, "actions", s.Actions, pWhat)) return e;
  if (auto e = m::Double(v, "minScore", s.MinScore, pWhat)) return e;
  if (auto e = unsignedMember(v, "rateLimit", UINT64_MAX, s.RateLimit, pWhat)) return e;
  if (auto e = m::Bool(v, "includeIP", s.IncludeIP, pWhat)) return e;
  if (auto e = m::Bool(v, "embedResult", s.EmbedResult, pWhat)) return e;
  if (auto e = m::String(v, "overrideURL", s.OverrideURL, pWhat)) return e;
  if (auto e = uint32Member(v, "resultLifetimeSecs", s.ResultLifetimeSecs, pWhat)) return e;
  if (auto e = uint32Member(v, "resultGraceSecs", s.ResultGraceSecs, pWhat)) return e;
  return s;
}

// The map member pKey of an integration: absent or null stays nullopt.
template <class T, class F>
Error decodeMap(const nlohmann::json& pObject, const char* pKey, const std::string& pWhat,
                std::optional<std::map<std::string, T>>& pOut, F pDecode) {
  // Each item is decoded with a context made of pWhat, pKey and the item key passed through
  // common::Excerpt, so an error names the failing entry. The map reaches pOut only after every
  // item succeeds, so a failure leaves pOut unchanged.
  const auto* v = m::Find(pObject, pKey);
  if (!v) return {};
  const std::string aWhat = pWhat + ": " + pKey;
  if (auto e = common::ExpectObject(*v, aWhat)) return e;
  std::map<std::string, T> aMap;
  for (auto it = v->begin(); it != v->end(); ++it) {
    auto aItem = pDecode(it.value(), aWhat + ": " + common::Excerpt(it.key(), 32));
    if (!aItem) return aItem.error();
    aMap.emplace(it.key(), std::move(*aItem));
  }
  pOut = std::move(aMap);
  return {};
}

// ---- the two CAPTCHA integrations

struct CaptchaTexts {
  const char* site;  // "<name> site ", ahead of a site key
  const char* required;
  const char* optional;
  const char* notConfigured;  // when making it required or optional
  const char* listAbsent;     // when listing
  const char* key;            // JSON key in the web configuration
  // Whether this integration's sites read and write an actions list.
  bool actions;
};

const CaptchaTexts& textsOf(Captcha pKind) {
  static const CaptchaTexts sHCaptcha{"hCaptcha site ",
                                      "hCaptcha is now required",
                                      "hCaptcha is now optional",
                                      "HCaptcha not configured",
                                      "hCaptcha not configured",
                                      "hcaptcha",
                                      false};
  static const CaptchaTexts sReCaptcha{"reCAPTCHA site ",
                                       "reCAPTCHA is now required",
                                       "reCAPTCHA is now optional",
                                       "ReCaptcha not configured",
                                       "reCAPTCHA not configured",
                                       "recaptcha",
                                       true};
  // Any kind other than HCaptcha gets the reCAPTCHA texts and key.
  return pKind == Captcha::HCaptcha ? sHCaptcha : sReCaptcha;
}

ojson toJSON(const CaptchaIntegration& i, bool pWithActions) {
  ojson j = ojson::object();
  j["optional"] = i.Optional;
  // Sites go through mapJSON, so an absent sites map is sent as null.
  j["sites"] = mapJSON(i.Sites, [&](const CaptchaSite& s) { return toJSON(s, pWithActions); });
  return j;
}

Error decodeCaptcha(const nlohmann::json& pConfig, Captcha pKind, std::optional<CaptchaIntegration>& pOut) {
  const auto& t = textsOf(pKind);
  // An absent integration leaves pOut empty. Errors are prefixed with "web configuration: " and
  // the integration's key, and site errors add ": sites: " and the site key.
  const auto* v = m::Find(pConfig, t.key);
  if (!v) return {};
  const std::string aWhat = std::string(sRecord) + ": " + t.key;
  if (auto e = common::ExpectObject(*v, aWhat)) return e;
  CaptchaIntegration i;
  if (auto e = m::Bool(*v, "optional", i.Optional, aWhat)) return e;
  if (auto e = decodeMap(*v, "sites", aWhat, i.Sites,
                         [&](const nlohmann::json& s, const std::string& w) { return decodeSite(s, w, t.actions); }))
    return e;
  pOut = std::move(i);
  return {};
}

common::ojson ToJSON(const WebConfig& c) {
  ojson j = ojson::object();
  j["siteKey"] = c.SiteKey;
  j["tokenLifetimeSecs"] = c.TokenLifetimeSecs;
  j["tokenGraceSecs"] = c.TokenGraceSecs;
  j["nonceLifetimeSecs"] = c.NonceLifetimeSecs;
  j["nonceGraceSecs"] = c.NonceGraceSecs;
  j["refreshTokenLifetimeSecs"] = c.RefreshTokenLifetimeSecs;
  j["refreshTokenGraceSecs"] = c.RefreshTokenGraceSecs;
  // The fingerprintjs object is written only when set, with subscription keys as member names of
  // its subscriptions map.
  if (c.FingerprintJS) {
    ojson f = ojson::object();
    f["optional"] = c.FingerprintJS->Optional;
    f["subscriptions"] = mapJSON(c.FingerprintJS->Subs, [](const FingerprintJSSubs& s) { return toJSON(s); });
    j["fingerprintjs"] = std::move(f);
  }
  // hCaptcha is encoded without actions and reCAPTCHA with them.
  if (c.HCaptcha) j["hcaptcha"] = toJSON(*c.HCaptcha, false);
  if (c.ReCaptcha) j["recaptcha"] = toJSON(*c.ReCaptcha, true);
  return j;
}

Result<WebConfig> DecodeWebConfig(std::string_view pText) {
  // The reply text must parse as a JSON object before any member is read.
  auto aParsed = common::DecodeReplyObject(pText, sRecord);
  if (!aParsed) return aParsed.error();
  const auto& v = *aParsed;
  WebConfig c;
  if (auto e = m::String(v, "siteKey", c.SiteKey, sRecord)) return e;
  if (auto e = uint32Member(v, "tokenLifetimeSecs", c.TokenLifetimeSecs, sRecord)) return e;
  if (auto e = uint32Member(v, "tokenGraceSecs", c.TokenGraceSecs, sRecord)) return e;
  if (auto e = uint32Member(v, "nonceLifetimeSecs", c.NonceLifetimeSecs, sRecord)) return e;
  if (auto e = uint32Member(v, "nonceGraceSecs", c.NonceGraceSecs, sRecord)) return e;
  if (auto e = uint32Member(v, "refreshTokenLifetimeSecs", c.RefreshTokenLifetimeSecs, sRecord)) return e;
  if (auto e = uint32Member(v, "refreshTokenGraceSecs", c.RefreshTokenGraceSecs, sRecord)) return e;
  // A present fingerprintjs value must be an object, and c.FingerprintJS is set only when all its
  // members decode.
  if (const auto* f = m::Find(v, "fingerprintjs")) {
    const std::string aWhat = std::string(sRecord) + ": fingerprintjs";
    if (auto e = common::ExpectObject(*f, aWhat)) return e;
    FingerprintJS i;
    if (auto e = m::Bool(*f, "optional", i.Optional, aWhat)) return e;
    if (auto e = decodeMap(*f, "subscriptions", aWhat, i.Subs, decodeSubs)) return e;
    c.FingerprintJS = std::move(i);
  }
  // Both CAPTCHA integrations go through decodeCaptcha and differ only by the key and actions flag
  // from textsOf.
  if (auto e = decodeCaptcha(v, Captcha::HCaptcha, c.HCaptcha)) return e;
  if (auto e = decodeCaptcha(v, Captcha::ReCaptcha, c.ReCaptcha)) return e;
  return c;
}
}  // namespace legacy

// pDecode of the configuration holding a sample at pPath.
template <class F>
auto at(std::vector<std::string> pPath, F pDecode) {
  // The path is wrapped from the innermost key outward. For {"fingerprintjs","subscriptions","k"}
  // and sample S, j becomes {"k":S}, then {"subscriptions":{"k":S}}, then
  // {"fingerprintjs":{"subscriptions":{"k":S}}}. An empty path decodes S itself as the whole
  // configuration. pPath is captured by copy, so the returned decoder stays valid after at
  // returns.
  return [=](const nlohmann::json& s) {
    nlohmann::json j = s;
    for (auto it = pPath.rbegin(); it != pPath.rend(); ++it) j = nlohmann::json{{*it, j}};
    return pDecode(j.dump());
  };
}

// Both encoders of the configuration holding a record where pPlace puts it.
template <class T, class Place>
void expectSameEncodingIn(Place pPlace) {
  // Each encoder gets the record only after pPlace has put it into a whole WebConfig, since both
  // ToJSON functions take nothing smaller.
  common::testing::ExpectSameEncoding<T>([&](const T& r) { return legacy::ToJSON(pPlace(r)); },
                                         [&](const T& r) { return ToJSON(pPlace(r)); });
}

TEST(LegacyRecords, Web) {
  using common::testing::ExpectSameDecoding;
  using Sites = std::map<std::string, CaptchaSite>;
  // Decoding is compared at every nesting level: the whole configuration, the fingerprint
  // integration, one subscription under key "k", and each CAPTCHA integration and site.
  ExpectSameDecoding<WebConfig>(at({}, legacy::DecodeWebConfig), at({}, DecodeWebConfig));
  ExpectSameDecoding<FingerprintJS>(at({"fingerprintjs"}, legacy::DecodeWebConfig),
                                    at({"fingerprintjs"}, DecodeWebConfig));
  ExpectSameDecoding<FingerprintJSSubs>(at({"fingerprintjs", "subscriptions", "k"}, legacy::DecodeWebConfig),
                                        at({"fingerprintjs", "subscriptions", "k"}, DecodeWebConfig));
  for (const char* aKey : {"hcaptcha", "recaptcha"}) {
    // For hcaptcha this also compares how the two decoders treat an actions member: one never
    // reads it, and the other erases it before decoding.
    ExpectSameDecoding<CaptchaIntegration>(at({aKey}, legacy::DecodeWebConfig), at({aKey}, DecodeWebConfig));
    ExpectSameDecoding<CaptchaSite>(at({aKey, "sites", "k"}, legacy::DecodeWebConfig),
                                    at({aKey, "sites", "k"}, DecodeWebConfig));
  }

  // The encoding checks mirror the decoding ones, each wrapping the record in an otherwise default
  // WebConfig.
  expectSameEncodingIn<WebConfig>([](const WebConfig& r) { return r; });
  expectSameEncodingIn<FingerprintJS>([](const FingerprintJS& r) {
    WebConfig c;
    c.FingerprintJS = r;
    return c;
  });
  expectSameEncodingIn<FingerprintJSSubs>([](const FingerprintJSSubs& r) {
    WebConfig c;
    // The subscription sits under key "k" in a required integration (Optional false).
    c.FingerprintJS = FingerprintJS{false, std::map<std::string, FingerprintJSSubs>{{"k", r}}};
    return c;
  });
  // Member pointers select the hCaptcha or reCAPTCHA slot, so the same two checks run for both.
  for (auto aKind : {&WebConfig::HCaptcha, &WebConfig::ReCaptcha}) {
    expectSameEncodingIn<CaptchaIntegration>([&](const CaptchaIntegration& r) {
      WebConfig c;
      c.*aKind = r;
      return c;
    });
    expectSameEncodingIn<CaptchaSite>([&](const CaptchaSite& r) {
      WebConfig c;
      c.*aKind = CaptchaIntegration{false, Sites{{"k", r}}};
      return c;
    });
  }
}

}  // namespace
}  // namespace web
