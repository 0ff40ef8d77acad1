#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "common/output.h"
#include "web/web.h"

namespace cmd {
namespace {

using common::Fail;

void printFormUsage(const char* pLine) {
  common::Println("Usage:");
  common::Println(pLine);
  common::Println("");
}

// The add-only options, each refused without -add.
struct AddOnly {
  bool given;
  const char* refusal;
};
common::Error refuseWithoutAdd(const std::vector<AddOnly>& pOptions) {
  for (const auto& o : pOptions)
    if (o.given) return Fail(o.refusal);
  return {};
}

common::Result<uint64_t> parseRateLimit(const common::SingleString& pValue) {
  if (!pValue.given()) return uint64_t(0);
  auto v = web::ParseUint32(pValue.value());
  if (!v) return Fail("cannot parse rateLimit");
  return uint64_t(*v);
}

common::Result<uint32_t> parseMaxResultLifetime(const common::SingleString& pValue) {
  if (!pValue.given()) return uint32_t(0);
  auto v = web::ParseUint32(pValue.value());
  if (!v) return Fail("cannot parse maxResultLifetime");
  return *v;
}

common::Error cmdWebFingerprintJS(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  bool* aList = aFlags.Bool("list", "show Fingerprint integration");
  auto* aAdd =
      aFlags.Single("add", "add or completely replace a Fingerprint subscription with the given public API key",
                    "add option used multiple times");
  auto* aRemove = aFlags.Single("remove", "remove a Fingerprint subscription with the given public API key",
                                "remove option used multiple times");
  bool* aSetRequired = aFlags.Bool("setRequired", "always require Fingerprint");
  bool* aSetOptional = aFlags.Bool("setOptional", "make Fingerprint optional (default)");
  auto* aSecret =
      aFlags.Single("secret", "with -add option, specify the secret API key", "secret option used multiple times");
  auto* aAPIToken = aFlags.Single("apiToken", "deprecated, use -secret option to specify the secret API key",
                                  "secret option used multiple times");
  auto* aRegion =
      aFlags.Single("region", "with -add option, specify the region (EU or RoW)", "region option used multiple times");
  auto* aMaxBot =
      aFlags.Single("maxBotProbability",
                    "with -add option, specify the maximum allowed bot probability between 0.0 and 1.0 (default 1.0)",
                    "maxBotProbability option used multiple times");
  auto* aMaxElapsed = aFlags.Single(
      "maxElapsedTime",
      "with -add option, specify the maximum elapsed time for a Fingerprint request in seconds (default 2s)",
      "maxElapsedTime option used multiple times");
  auto* aRateLimit = aFlags.Single(
      "rateLimit", "with -add option, specify the maximum number of requests per minute (default 0 for unlimited)",
      "rateLimit option used multiple times");
  bool* aEmbedResult = aFlags.Bool(
      "embedResult",
      "with -add option, include full Fingerprint result when issuing encrypted Tolvane tokens (default off)");
  auto* aMaxResultLifetime = aFlags.Single(
      "maxResultLifetime",
      "with -add option, specify the maximum lifetime for a Fingerprint result in seconds (default 0 means same as refresh token lifetime)",
      "maxResultLifetime option used multiple times");
  common::ParseOrExit(aFlags, pArgs);
  // Both names set one value.
  if (aSecret->given() && aAPIToken->given()) return Fail("secret option used multiple times");
  if (aFlags.WantsHelp()) {
    printFormUsage("  tolvane web -fingerprint [options]...");
    aFlags.PrintDefaults();
    return {};
  }
  const std::string& aSecretValue = aSecret->given() ? aSecret->value() : aAPIToken->value();

  if (*aSetRequired && *aSetOptional) return Fail("-setRequired and -setOptional cannot be used together");
  web::FingerprintJSSubs aSubs;
  if (!aAdd->given()) {
    if (!aSecretValue.empty()) return Fail("-secret (or the deprecated -apiToken) cannot be used without -add");
    if (auto e = refuseWithoutAdd({{aRegion->given(), "-region cannot be used without -add"},
                                   {aMaxBot->given(), "-maxBotProbability cannot be used without -add"},
                                   {aRateLimit->given(), "-rateLimit cannot be used without -add"},
                                   {aMaxElapsed->given(), "-maxElapsedTime cannot be used without -add"},
                                   {*aEmbedResult, "-embedResult cannot be used without -add"},
                                   {aMaxResultLifetime->given(), "-maxResultLifetime cannot be used without -add"}}))
      return e;
  } else {
    if (aSecretValue.empty()) return Fail("-secret must be specified with -add");
    if (!aRegion->given()) return Fail("-region must be specified with -add");
    double aBot = 1.0;
    if (aMaxBot->given()) {
      auto v = web::ParseFloat(aMaxBot->value());
      if (!v) return Fail("cannot parse maxBotProbability");
      if (!(*v >= 0.0 && *v <= 1.0)) return Fail("maxBotProbability must be between 0.0 and 1.0");
      aBot = *v;
    }
    auto aRate = parseRateLimit(*aRateLimit);
    if (!aRate) return aRate.error();
    double aElapsed = 2;
    if (aMaxElapsed->given()) {
      auto v = web::ParseFloat(aMaxElapsed->value());
      // Milliseconds must fit the record.
      if (!v || std::isnan(*v) || *v * 1000 >= 9.2e18) return Fail("cannot parse maxElapsedTime");
      if (*v < 0) return Fail("maxElapsedTime cannot be negative");
      aElapsed = *v;
    }
    auto aLifetime = parseMaxResultLifetime(*aMaxResultLifetime);
    if (!aLifetime) return aLifetime.error();
    aSubs.SecretAPIKey = aSecretValue;
    aSubs.Region = aRegion->value();
    aSubs.MaxElapsedTimeMillis = (int64_t)(aElapsed * 1000);
    aSubs.MaxBotProbability = aBot;
    aSubs.RateLimit = *aRate;
    aSubs.EmbedResult = *aEmbedResult;
    aSubs.ResultLifetimeSecs = *aLifetime;
  }

  if (aAdd->given())
    if (auto e = web::AddFingerprintSubscription(pToken, aAdd->value(), aSubs)) return e;
  if (aRemove->given())
    if (auto e = web::RemoveFingerprintSubscription(pToken, aRemove->value())) return e;
  if (*aSetRequired)
    if (auto e = web::SetFingerprintRequired(pToken, true)) return e;
  if (*aSetOptional)
    if (auto e = web::SetFingerprintRequired(pToken, false)) return e;
  if (*aList)
    if (auto e = web::ShowFingerprint(pToken)) return e;
  return {};
}

// Help texts of the two CAPTCHA forms.
struct CaptchaHelp {
  const char* list;
  const char* add;
  const char* remove;
  const char* setRequired;
  const char* setOptional;
  const char* secret;
  const char* domain;
  const char* includeIP;
  const char* embedResult;
  const char* maxResultLifetime;
};

const CaptchaHelp sHCaptchaHelp{
    "show hCaptcha integration",
    "adds or completely replaces a new hCaptcha site with the given site key",
    "remove a hCaptcha site with the given key",
    "always require hCaptcha",
    "make hCaptcha optional (default)",
    "with -add option, specify the hCaptcha issued API key for validity checking",
    "with -add option, specify the domain of a site protected by hCaptcha",
    "with -add option, include IP for hCaptcha verification (default off)",
    "with -add option, include full hCaptcha result when issuing encrypted Tolvane tokens (default off)",
    "with -add option, specify the maximum lifetime for a hCaptcha result in seconds (default 0 means same as refresh token lifetime)"};

const CaptchaHelp sReCaptchaHelp{
    "show reCAPTCHA integration",
    "adds or completely replaces a new reCAPTCHA site with the given site key",
    "remove a reCAPTCHA site with the given key",
    "always require reCAPTCHA",
    "make reCAPTCHA optional (default)",
    "with -add option, specify the reCAPTCHA issued API key for validity checking",
    "with -add option, specify the domain of a site protected by reCAPTCHA",
    "with -add option, include IP for reCAPTCHA verification (default off)",
    "with -add option, include full reCAPTCHA result when issuing encrypted Tolvane tokens (default off)",
    "with -add option, specify the maximum lifetime for a reCAPTCHA result in seconds (default 0 means same as refresh token lifetime)"};

common::Error cmdWebCaptcha(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                            web::Captcha pKind) {
  const bool aRe = pKind == web::Captcha::ReCaptcha;
  const CaptchaHelp& h = aRe ? sReCaptchaHelp : sHCaptchaHelp;
  common::FlagSet aFlags(pArgs[0]);
  bool* aList = aFlags.Bool("list", h.list);
  auto* aAdd = aFlags.Single("add", h.add, "add option used multiple times");
  auto* aRemove = aFlags.Single("remove", h.remove, "remove option used multiple times");
  bool* aSetRequired = aFlags.Bool("setRequired", h.setRequired);
  bool* aSetOptional = aFlags.Bool("setOptional", h.setOptional);
  auto* aSecret = aFlags.Single("secret", h.secret, "secret option used multiple times");
  auto* aDomain = aFlags.Array("domain", h.domain);
  common::StringArray* aAction =
      aRe ? aFlags.Array("action", "with -add option, specify a valid action for the domains protected by reCAPTCHA")
          : nullptr;
  auto* aMinScore = aFlags.Single(
      "minScore", "with -add option, specify the minimum acceptable score between 0.0 and 1.0 (default 0.0)",
      "minScore option used multiple times");
  auto* aRateLimit = aFlags.Single(
      "rateLimit", "with -add option, specify the maximum number of requests per minute (default 0 for unlimited)",
      "rateLimit option used multiple times");
  bool* aIncludeIP = aFlags.Bool("includeIP", h.includeIP);
  bool* aEmbedResult = aFlags.Bool("embedResult", h.embedResult);
  auto* aMaxResultLifetime =
      aFlags.Single("maxResultLifetime", h.maxResultLifetime, "maxResultLifetime option used multiple times");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    printFormUsage(aRe ? "  tolvane web -recaptcha [options]..." : "  tolvane web -hcaptcha [options]...");
    aFlags.PrintDefaults();
    return {};
  }
  const bool aActionGiven = aAction && aAction->given();

  if (*aSetRequired && *aSetOptional) return Fail("-setRequired and -setOptional cannot be used together");
  web::CaptchaSite aSite;
  if (!aAdd->given()) {
    if (auto e = refuseWithoutAdd({{aSecret->given(), "-secret cannot be used without -add"},
                                   {aDomain->given(), "-domain cannot be used without -add"},
                                   {aActionGiven, "-action cannot be used without -add"},
                                   {aMinScore->given(), "-minScore cannot be used without -add"},
                                   {aRateLimit->given(), "-rateLimit cannot be used without -add"},
                                   {*aIncludeIP, "-includeIP cannot be used without -add"},
                                   {*aEmbedResult, "-embedResult cannot be used without -add"},
                                   {aMaxResultLifetime->given(), "-maxResultLifetime cannot be used without -add"}}))
      return e;
  } else {
    if (!aSecret->given()) return Fail("-secret must be specified with -add");
    double aScore = 0;
    if (aMinScore->given()) {
      auto v = web::ParseFloat(aMinScore->value());
      if (!v) return Fail("cannot parse minScore");
      if (!(*v >= 0.0 && *v <= 1.0)) return Fail("minScore must be between 0.0 and 1.0");
      aScore = *v;
    }
    auto aRate = parseRateLimit(*aRateLimit);
    if (!aRate) return aRate.error();
    auto aLifetime = parseMaxResultLifetime(*aMaxResultLifetime);
    if (!aLifetime) return aLifetime.error();
    aSite.Secret = aSecret->value();
    if (aDomain->given()) aSite.Domains = aDomain->values();
    if (aActionGiven) aSite.Actions = aAction->values();
    aSite.MinScore = aScore;
    aSite.RateLimit = *aRate;
    aSite.IncludeIP = *aIncludeIP;
    aSite.EmbedResult = *aEmbedResult;
    aSite.ResultLifetimeSecs = *aLifetime;
  }

  if (aAdd->given())
    if (auto e = web::AddCaptchaSite(pToken, pKind, aAdd->value(), aSite)) return e;
  if (aRemove->given())
    if (auto e = web::RemoveCaptchaSite(pToken, pKind, aRemove->value())) return e;
  if (*aSetRequired)
    if (auto e = web::SetCaptchaRequired(pToken, pKind, true)) return e;
  if (*aSetOptional)
    if (auto e = web::SetCaptchaRequired(pToken, pKind, false)) return e;
  if (*aList)
    if (auto e = web::ShowCaptcha(pToken, pKind)) return e;
  return {};
}

common::Error cmdWebHCaptcha(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  return cmdWebCaptcha(pArgs, pToken, web::Captcha::HCaptcha);
}

common::Error cmdWebReCaptcha(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  return cmdWebCaptcha(pArgs, pToken, web::Captcha::ReCaptcha);
}

}  // namespace

const std::vector<Integration>& WebIntegrations() {
  static const std::vector<Integration> sTable = {
      {"-fingerprint", "browser fingerprinting", cmdWebFingerprintJS},
      {"-fingerprintjs", nullptr, cmdWebFingerprintJS},
      {"-hcaptcha", "hCaptcha independent CAPTCHA service", cmdWebHCaptcha},
      {"-recaptcha", "Google reCAPTCHA solution (v2 and v3)", cmdWebReCaptcha},
  };
  return sTable;
}

namespace {

common::Error cmdWeb(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  if (pArgs.size() > 1) {
    // An integration word heads the vector of its own handler.
    for (const auto& i : WebIntegrations())
      if (pArgs[1] == i.word) return i.handler(std::vector<std::string>(pArgs.begin() + 1, pArgs.end()), pToken);
  }

  common::FlagSet aFlags(pArgs[0]);
  bool* aList = aFlags.Bool("list", "show web integrations");
  auto* aRefreshLifetime =
      aFlags.Single("setRefreshTokenLifetime", "sets the refresh token lifetime in seconds for web integrations",
                    "setRefreshTokenLifetime option used multiple times");
  auto* aTokenLifetime =
      aFlags.Single("setTokenLifetime", "sets the Tolvane token lifetime in seconds for web integrations",
                    "setTokenLifetime option used multiple times");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    for (const char* aLine :
         {"Usage:", "  tolvane web <integration> [integration specific options]...",
          "  tolvane web [web specific options]...", "", "Help for Integration Options:", "  tolvane web <integration>",
          "", "Integrations:"})
      common::Println(aLine);
    for (const auto& i : WebIntegrations()) {
      if (!i.description) continue;
      char aWord[32];
      std::snprintf(aWord, sizeof aWord, "%-14s", i.word);
      common::Println(std::string("  ") + aWord + i.description);
    }
    common::Println("");
    common::Println("Web Specific Options:");
    aFlags.PrintDefaults();
    return {};
  }

  // Each value is checked at its action's turn.
  if (aTokenLifetime->given()) {
    auto aToken = web::ParseUint32(aTokenLifetime->value());
    if (!aToken) return Fail("Cannot parse Tolvane token lifetime");
    if (auto e = web::SetTokenLifetime(pToken, *aToken)) return e;
  }
  if (aRefreshLifetime->given()) {
    auto aRefresh = web::ParseUint32(aRefreshLifetime->value());
    if (!aRefresh) return Fail("Cannot parse refresh token lifetime");
    if (*aRefresh == 0) return Fail("Refresh token lifetime must be greater than 0");
    if (auto e = web::SetRefreshTokenLifetime(pToken, *aRefresh)) return e;
  }
  if (*aList)
    if (auto e = web::ShowWebIntegrations(pToken)) return e;
  return {};
}

const Registration sRegistration("web", cmdWeb);

}  // namespace
}  // namespace cmd
