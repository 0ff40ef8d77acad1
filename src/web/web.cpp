/*
 * Reads, changes and shows the web configuration that the service holds at /web2/. Every change
 * goes through changeWebConfig: it fetches and decodes the record and applies an edit in memory.
 * Then, for an admin and after confirmation, it PUTs the whole encoded record back; an edit that
 * returns an error stops before anything is sent. Records are encoded and decoded with the generic
 * common::EncodeRecord and DecodeRecord, with hCaptcha actions stripped in both directions.
 * Per-kind text tables let one set of functions serve both hCaptcha and reCAPTCHA, and the parsers
 * at the end check option values given as text.
 */
#include "web/web.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "common/confirm.h"
#include "common/http.h"
#include "common/output.h"
#include "common/reply.h"

namespace web {

namespace {

using common::ojson;
using Token = common::ManagementToken;

// Context for the error when the reply does not parse as an object.
constexpr const char* sRecord = "web configuration";

// hCaptcha sites have no actions member: never read, never sent, so never shown.
template <class J>
void dropHCaptchaActions(J& pConfig) {
  // J may be the ojson being encoded or the parsed reply. Missing or non-object hcaptcha or sites
  // members are left for the decoder to report, and only sites that are objects lose their
  // actions.
  auto h = pConfig.find("hcaptcha");
  if (h == pConfig.end() || !h->is_object()) return;
  auto aSites = h->find("sites");
  if (aSites == h->end() || !aSites->is_object()) return;
  for (auto& aSite : *aSites)
    if (aSite.is_object()) aSite.erase("actions");
}

// ---- the two CAPTCHA integrations

struct CaptchaTexts {
  const char* site;  // "<name> site ", ahead of a site key
  const char* required;
  const char* optional;
  const char* notConfigured;  // when making it required or optional
  const char* listAbsent;     // when listing
};

// Every kind other than HCaptcha is given the reCAPTCHA texts.
const CaptchaTexts& textsOf(Captcha pKind) {
  static const CaptchaTexts sHCaptcha{"hCaptcha site ",
                                      "hCaptcha is now required",
                                      "hCaptcha is now optional",
                                      "HCaptcha not configured",
                                      "hCaptcha not configured"};
  static const CaptchaTexts sReCaptcha{"reCAPTCHA site ",
                                       "reCAPTCHA is now required",
                                       "reCAPTCHA is now optional",
                                       "ReCaptcha not configured",
                                       "reCAPTCHA not configured"};
  return pKind == Captcha::HCaptcha ? sHCaptcha : sReCaptcha;
}

// Returns a reference into c, so callers can create, edit or test the chosen integration in place.
std::optional<CaptchaIntegration>& integrationOf(WebConfig& c, Captcha pKind) {
  return pKind == Captcha::HCaptcha ? c.HCaptcha : c.ReCaptcha;
}

// ---- reading and writing

Result<WebConfig> getWebConfig(const Token& pToken) {
  auto r = common::DoHTTPRequest(pToken, "GET", "/web2/");
  // A bad status returns before the body is decoded.
  if (auto e = common::CheckStatus(r, "getting web configuration")) return e;
  return DecodeWebConfig(r.body);
}

Error setWebConfig(const Token& pToken, const WebConfig& pConfig) {
  // The role check comes before the prompt, so a non-admin is refused without being asked.
  // Declining the prompt returns the abort message and sends nothing.
  if (!pToken.IsAdmin) return common::Fail("changing the web configuration requires an admin role");
  if (auto e = common::Confirm(&pToken,
                               {"WARNING: changing the web configuration will have an immediate impact in production"},
                               "web configuration update aborted"))
    return e;
  // The whole record is sent, so every member read earlier goes back unchanged unless the edit
  // touched it.
  auto r = common::DoHTTPRequest(pToken, "PUT", "/web2/", common::EncodeJSON(ToJSON(pConfig)));
  return common::CheckReply(r, "setting the web configuration");
}

// Read, change, confirm and write; an error from pChange sends nothing.
Error changeWebConfig(const Token& pToken, const std::function<Error(WebConfig&)>& pChange) {
  auto aConfig = getWebConfig(pToken);
  if (!aConfig) return aConfig.error();
  if (auto e = pChange(*aConfig)) return e;
  return setWebConfig(pToken, *aConfig);
}

// ---- showing

std::string twoDecimals(double pValue) {
  char aBuf[64];
  // Rounds to two places, e.g. 1.5 becomes "1.50".
  std::snprintf(aBuf, sizeof aBuf, "%.2f", pValue);
  return aBuf;
}

std::string boolText(bool pValue) { return pValue ? "true" : "false"; }

void showRateLimit(const std::string& pPrefix, uint64_t pRateLimit) {
  // A limit of 0 prints no line at all.
  if (pRateLimit != 0) common::Println(pPrefix + "  Rate Limit: " + std::to_string(pRateLimit) + " per minute");
}

void showFingerprint(const FingerprintJS& pIntegration, const std::string& p) {
  common::Println(p + "Optional: " + boolText(pIntegration.Optional));
  if (!pIntegration.Subs) return;
  for (const auto& [aKey, s] : *pIntegration.Subs) {
    common::Println(p + "Subscription Key: " + aKey);
    common::Println(p + "  Region: " + s.Region);
    // Milliseconds are shown as seconds: 1500 becomes 1.5 and prints as "1.50s".
    common::Println(p + "  Max Elapsed Time: " + twoDecimals((double)s.MaxElapsedTimeMillis / 1000) + "s");
    common::Println(p + "  Max Bot Probability: " + twoDecimals(s.MaxBotProbability));
    showRateLimit(p, s.RateLimit);
    common::Println(p + "  Embed Result: " + boolText(s.EmbedResult));
    common::Println(p + "  Max Result Lifetime: " + std::to_string(s.ResultLifetimeSecs) + "s");
  }
}

void showList(const std::string& p, const char* pHeading, const std::optional<std::vector<std::string>>& pList) {
  // Absent and empty lists both print nothing, heading included.
  if (!pList || pList->empty()) return;
  common::Println(p + pHeading);
  for (const auto& d : *pList) common::Println(p + "    " + d);
}

void showCaptcha(const CaptchaIntegration& pIntegration, const std::string& p) {
  common::Println(p + "Optional: " + boolText(pIntegration.Optional));
  if (!pIntegration.Sites) return;
  // Sites print in ascending key order, the order of the std::map.
  for (const auto& [aKey, s] : *pIntegration.Sites) {
    common::Println(p + "Site Key: " + aKey);
    showList(p, "  Domains:", s.Domains);
    showList(p, "  Actions:", s.Actions);
    common::Println(p + "  Min Score: " + twoDecimals(s.MinScore));
    showRateLimit(p, s.RateLimit);
    common::Println(p + "  Include IP: " + boolText(s.IncludeIP));
    common::Println(p + "  Embed Result: " + boolText(s.EmbedResult));
    common::Println(p + "  Max Result Lifetime: " + std::to_string(s.ResultLifetimeSecs) + "s");
  }
}

}  // namespace

// ---- records

common::ojson ToJSON(const WebConfig& c) {
  // The generic encoding would include hCaptcha actions, and erasing them afterwards limits the
  // sent JSON to what hCaptcha sites hold.
  ojson j = common::EncodeRecord(c);
  dropHCaptchaActions(j);
  return j;
}

Result<WebConfig> DecodeWebConfig(std::string_view pText) {
  auto aParsed = common::DecodeReplyObject(pText, sRecord);
  if (!aParsed) return aParsed.error();
  // Erasing before DecodeRecord means an hCaptcha site's actions member is never type-checked or
  // stored, whatever it holds.
  dropHCaptchaActions(*aParsed);
  return common::DecodeRecord<WebConfig>(*aParsed);
}

// ---- operations

Error ShowWebIntegrations(const Token& pToken) {
  auto c = getWebConfig(pToken);
  if (!c) return c.error();
  common::Println("Site Key: " + c->SiteKey);
  // Only these two lifetimes are printed; grace periods and nonce values are not.
  common::Println("Tolvane Token Lifetime: " + std::to_string(c->TokenLifetimeSecs) + " seconds");
  common::Println("Refresh Token Lifetime: " + std::to_string(c->RefreshTokenLifetimeSecs) + " seconds");
  if (c->FingerprintJS) {
    common::Println("Fingerprint:");
    showFingerprint(*c->FingerprintJS, "  ");
  }
  if (c->HCaptcha) {
    common::Println("hCaptcha:");
    showCaptcha(*c->HCaptcha, "  ");
  }
  if (c->ReCaptcha) {
    common::Println("reCAPTCHA:");
    showCaptcha(*c->ReCaptcha, "  ");
  }
  return {};
}

Error SetTokenLifetime(const Token& pToken, uint32_t pSeconds) {
  // The lambda captures pSeconds by reference, which holds because it runs inside changeWebConfig
  // before this call returns.
  return changeWebConfig(pToken, [&](WebConfig& c) {
    c.TokenLifetimeSecs = pSeconds;
    return Error();
  });
}

Error SetRefreshTokenLifetime(const Token& pToken, uint32_t pSeconds) {
  return changeWebConfig(pToken, [&](WebConfig& c) {
    c.RefreshTokenLifetimeSecs = pSeconds;
    return Error();
  });
}

Error AddFingerprintSubscription(const Token& pToken, const std::string& pPublicKey, const FingerprintJSSubs& pSubs) {
  if (auto e = changeWebConfig(pToken, [&](WebConfig& c) {
        // A first subscription creates the integration as optional (Optional true) with no map. An
        // existing key is overwritten, not refused.
        if (!c.FingerprintJS) c.FingerprintJS = FingerprintJS{true, std::nullopt};
        auto& aSubs = c.FingerprintJS->Subs;
        if (!aSubs) aSubs.emplace();
        (*aSubs)[pPublicKey] = pSubs;
        return Error();
      }))
    return e;
  // Printed only after the write has succeeded.
  common::Println("Fingerprint subscription " + pPublicKey + " added");
  return {};
}

Error RemoveFingerprintSubscription(const Token& pToken, const std::string& pPublicKey) {
  if (auto e = changeWebConfig(pToken, [&](WebConfig& c) {
        // erase returns 0 for an unknown key, so a missing integration, map or key all give the
        // same error and nothing is written.
        if (!c.FingerprintJS || !c.FingerprintJS->Subs || !c.FingerprintJS->Subs->erase(pPublicKey))
          return common::Fail("Fingerprint subscription " + pPublicKey + " is unknown");
        return Error();
      }))
    return e;
  common::Println("Fingerprint subscription " + pPublicKey + " removed");
  return {};
}

Error SetFingerprintRequired(const Token& pToken, bool pRequired) {
  if (auto e = changeWebConfig(pToken, [&](WebConfig& c) {
        if (!c.FingerprintJS) return common::Fail("Fingerprint not configured");
        // Required is stored inverted, as Optional.
        c.FingerprintJS->Optional = !pRequired;
        return Error();
      }))
    return e;
  common::Println(pRequired ? "Fingerprint is now required" : "Fingerprint is now optional");
  return {};
}

Error ShowFingerprint(const Token& pToken) {
  auto c = getWebConfig(pToken);
  if (!c) return c.error();
  if (!c->FingerprintJS)
    common::Println("Fingerprint not configured");
  else
    showFingerprint(*c->FingerprintJS, "");
  return {};
}

Error AddCaptchaSite(const Token& pToken, Captcha pKind, const std::string& pSiteKey, const CaptchaSite& pSite) {
  const auto& t = textsOf(pKind);
  if (auto e = changeWebConfig(pToken, [&](WebConfig& c) {
        auto& i = integrationOf(c, pKind);
        // As with fingerprint subscriptions, a new integration starts optional and a repeated site
        // key replaces the old site.
        if (!i) i = CaptchaIntegration{true, std::nullopt};
        if (!i->Sites) i->Sites.emplace();
        (*i->Sites)[pSiteKey] = pSite;
        return Error();
      }))
    return e;
  common::Println(t.site + pSiteKey + " added");
  return {};
}

Error RemoveCaptchaSite(const Token& pToken, Captcha pKind, const std::string& pSiteKey) {
  const auto& t = textsOf(pKind);
  if (auto e = changeWebConfig(pToken, [&](WebConfig& c) {
        auto& i = integrationOf(c, pKind);
        // The error text uses the kind's site prefix, e.g. "reCAPTCHA site k is unknown".
        if (!i || !i->Sites || !i->Sites->erase(pSiteKey)) return common::Fail(t.site + pSiteKey + " is unknown");
        return Error();
      }))
    return e;
  common::Println(t.site + pSiteKey + " removed");
  return {};
}

Error SetCaptchaRequired(const Token& pToken, Captcha pKind, bool pRequired) {
  const auto& t = textsOf(pKind);
  if (auto e = changeWebConfig(pToken, [&](WebConfig& c) {
        auto& i = integrationOf(c, pKind);
        // Uses the capitalised notConfigured text, not listAbsent.
        if (!i) return common::Fail(t.notConfigured);
        i->Optional = !pRequired;
        return Error();
      }))
    return e;
  common::Println(pRequired ? t.required : t.optional);
  return {};
}

Error ShowCaptcha(const Token& pToken, Captcha pKind) {
  const auto& t = textsOf(pKind);
  auto c = getWebConfig(pToken);
  if (!c) return c.error();
  const auto& i = integrationOf(*c, pKind);
  // An absent integration prints a message and still returns success.
  if (!i)
    common::Println(t.listAbsent);
  else
    showCaptcha(*i, "");
  return {};
}

// ---- option values

std::optional<uint32_t> ParseUint32(const std::string& pText) {
  // At most ten digits keeps the uint64_t sum below 10^10, so it cannot overflow. "4294967296"
  // passes the digit loop and is then refused as above UINT32_MAX. Signs, spaces and an empty
  // string are refused.
  if (pText.empty() || pText.size() > 10) return std::nullopt;
  uint64_t aValue = 0;
  for (char c : pText) {
    if (c < '0' || c > '9') return std::nullopt;
    aValue = aValue * 10 + (uint64_t)(c - '0');
  }
  if (aValue > UINT32_MAX) return std::nullopt;
  return (uint32_t)aValue;
}

std::optional<double> ParseFloat(const std::string& pText) {
  // strtod would skip leading whitespace, so it is refused here. The whole text must also be
  // consumed, so "1.5x" fails.
  if (pText.empty() || std::isspace((unsigned char)pText[0])) return std::nullopt;
  errno = 0;
  char* aEnd = nullptr;
  double aValue = std::strtod(pText.c_str(), &aEnd);
  if (aEnd != pText.c_str() + pText.size()) return std::nullopt;
  // Overflow to infinity is refused, while an underflow that sets ERANGE still returns its small
  // value.
  if (errno == ERANGE && std::isinf(aValue)) return std::nullopt;
  return aValue;
}

}  // namespace web
