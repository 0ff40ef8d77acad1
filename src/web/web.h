// The account's web configuration: web token lifetimes and the Fingerprint,
// hCaptcha and reCAPTCHA integrations.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/management_token.h"
#include "common/members.h"

namespace web {

using common::Error;
using common::Result;

struct FingerprintJSSubs {
  std::string SecretAPIKey;          // apiToken
  std::string Region;                // region
  int64_t MaxElapsedTimeMillis = 0;  // maxElapsedTimeMillis
  double MaxBotProbability = 0;      // maxBotProbability
  uint64_t RateLimit = 0;            // rateLimit
  bool EmbedResult = false;          // embedResult
  std::string OverrideURL;           // overrideURL
  uint32_t ResultLifetimeSecs = 0;   // resultLifetimeSecs
  uint32_t ResultGraceSecs = 0;      // resultGraceSecs
};

struct FingerprintJS {
  bool Optional = false;                                         // optional
  std::optional<std::map<std::string, FingerprintJSSubs>> Subs;  // subscriptions; null when none
};

// A site of hCaptcha, or of reCAPTCHA, which alone has Actions.
struct CaptchaSite {
  std::string Secret;                               // secret
  std::optional<std::vector<std::string>> Domains;  // domains, null when none was given
  std::optional<std::vector<std::string>> Actions;  // actions (reCAPTCHA), null when none was given
  double MinScore = 0;                              // minScore
  uint64_t RateLimit = 0;                           // rateLimit
  bool IncludeIP = false;                           // includeIP
  bool EmbedResult = false;                         // embedResult
  std::string OverrideURL;                          // overrideURL
  uint32_t ResultLifetimeSecs = 0;                  // resultLifetimeSecs
  uint32_t ResultGraceSecs = 0;                     // resultGraceSecs
};
using HCaptchaSite = CaptchaSite;
using ReCaptchaSite = CaptchaSite;

struct CaptchaIntegration {
  bool Optional = false;                                    // optional
  std::optional<std::map<std::string, CaptchaSite>> Sites;  // sites; null when none
};
using HCaptcha = CaptchaIntegration;
using ReCaptcha = CaptchaIntegration;

// GET and PUT /web2/.
struct WebConfig {
  std::string SiteKey;                              // siteKey
  uint32_t TokenLifetimeSecs = 0;                   // tokenLifetimeSecs
  uint32_t TokenGraceSecs = 0;                      // tokenGraceSecs
  uint32_t NonceLifetimeSecs = 0;                   // nonceLifetimeSecs
  uint32_t NonceGraceSecs = 0;                      // nonceGraceSecs
  uint32_t RefreshTokenLifetimeSecs = 0;            // refreshTokenLifetimeSecs
  uint32_t RefreshTokenGraceSecs = 0;               // refreshTokenGraceSecs
  std::optional<web::FingerprintJS> FingerprintJS;  // fingerprintjs, left out when absent
  std::optional<web::HCaptcha> HCaptcha;            // hcaptcha, left out when absent
  std::optional<web::ReCaptcha> ReCaptcha;          // recaptcha, left out when absent
};

// The unsigned members read a negative number as out of range.
constexpr auto Members(const FingerprintJSSubs*) {
  using common::Field, common::sNegativeOutOfRange;
  using S = FingerprintJSSubs;
  return common::MemberTable("Fingerprint subscription", Field("apiToken", &S::SecretAPIKey),
                             Field("region", &S::Region), Field("maxElapsedTimeMillis", &S::MaxElapsedTimeMillis),
                             Field("maxBotProbability", &S::MaxBotProbability),
                             Field("rateLimit", &S::RateLimit, sNegativeOutOfRange),
                             Field("embedResult", &S::EmbedResult), Field("overrideURL", &S::OverrideURL),
                             Field("resultLifetimeSecs", &S::ResultLifetimeSecs, sNegativeOutOfRange),
                             Field("resultGraceSecs", &S::ResultGraceSecs, sNegativeOutOfRange));
}

constexpr auto Members(const FingerprintJS*) {
  using common::Field;
  return common::MemberTable("Fingerprint", Field("optional", &FingerprintJS::Optional),
                             Field("subscriptions", &FingerprintJS::Subs, common::sLongEntryNames));
}

constexpr auto Members(const CaptchaSite*) {
  using common::Field, common::sNegativeOutOfRange;
  using S = CaptchaSite;
  return common::MemberTable("CAPTCHA site", Field("secret", &S::Secret), Field("domains", &S::Domains),
                             Field("actions", &S::Actions), Field("minScore", &S::MinScore),
                             Field("rateLimit", &S::RateLimit, sNegativeOutOfRange),
                             Field("includeIP", &S::IncludeIP), Field("embedResult", &S::EmbedResult),
                             Field("overrideURL", &S::OverrideURL),
                             Field("resultLifetimeSecs", &S::ResultLifetimeSecs, sNegativeOutOfRange),
                             Field("resultGraceSecs", &S::ResultGraceSecs, sNegativeOutOfRange));
}

constexpr auto Members(const CaptchaIntegration*) {
  using common::Field;
  return common::MemberTable("CAPTCHA", Field("optional", &CaptchaIntegration::Optional),
                             Field("sites", &CaptchaIntegration::Sites, common::sLongEntryNames));
}

// hCaptcha sites have no actions: ToJSON and DecodeWebConfig leave them out.
constexpr auto Members(const WebConfig*) {
  using common::Field, common::sNegativeOutOfRange, common::sOmitEmpty;
  using C = WebConfig;
  return common::MemberTable("web configuration", Field("siteKey", &C::SiteKey),
                             Field("tokenLifetimeSecs", &C::TokenLifetimeSecs, sNegativeOutOfRange),
                             Field("tokenGraceSecs", &C::TokenGraceSecs, sNegativeOutOfRange),
                             Field("nonceLifetimeSecs", &C::NonceLifetimeSecs, sNegativeOutOfRange),
                             Field("nonceGraceSecs", &C::NonceGraceSecs, sNegativeOutOfRange),
                             Field("refreshTokenLifetimeSecs", &C::RefreshTokenLifetimeSecs, sNegativeOutOfRange),
                             Field("refreshTokenGraceSecs", &C::RefreshTokenGraceSecs, sNegativeOutOfRange),
                             Field("fingerprintjs", &C::FingerprintJS, sOmitEmpty),
                             Field("hcaptcha", &C::HCaptcha, sOmitEmpty), Field("recaptcha", &C::ReCaptcha, sOmitEmpty));
}

common::ojson ToJSON(const WebConfig& pConfig);
Result<WebConfig> DecodeWebConfig(std::string_view pText);

// The two CAPTCHA integrations differ only in their names and in actions.
enum class Captcha { HCaptcha, ReCaptcha };

Error ShowWebIntegrations(const common::ManagementToken& pToken);
Error SetTokenLifetime(const common::ManagementToken& pToken, uint32_t pSeconds);
Error SetRefreshTokenLifetime(const common::ManagementToken& pToken, uint32_t pSeconds);

// Puts pSubs under pPublicKey, replacing any subscription with that key.
Error AddFingerprintSubscription(const common::ManagementToken& pToken, const std::string& pPublicKey,
                                 const FingerprintJSSubs& pSubs);
Error RemoveFingerprintSubscription(const common::ManagementToken& pToken, const std::string& pPublicKey);
Error SetFingerprintRequired(const common::ManagementToken& pToken, bool pRequired);
Error ShowFingerprint(const common::ManagementToken& pToken);

Error AddCaptchaSite(const common::ManagementToken& pToken, Captcha pKind, const std::string& pSiteKey,
                     const CaptchaSite& pSite);
Error RemoveCaptchaSite(const common::ManagementToken& pToken, Captcha pKind, const std::string& pSiteKey);
Error SetCaptchaRequired(const common::ManagementToken& pToken, Captcha pKind, bool pRequired);
Error ShowCaptcha(const common::ManagementToken& pToken, Captcha pKind);

// Whole decimal numbers of the options: digits only, within range.
std::optional<uint32_t> ParseUint32(const std::string& pText);
// A decimal floating-point number, the whole text.
std::optional<double> ParseFloat(const std::string& pText);

}  // namespace web
