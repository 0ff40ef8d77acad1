/*
 * Handles the web command and its three integration sub-forms. cmdWeb looks at the word after web:
 * if it names an entry in sIntegrations, that entry's handler takes over with its own FlagSet;
 * otherwise the web-wide lifetime and list flags are parsed. The fingerprint and CAPTCHA handlers
 * share a shape: refuse add-only options without -add, and with -add parse and range-check each
 * value into a subscription or site record. They then run add, remove, set required, set optional
 * and list in that order, returning the first error. One options struct and handler serve both
 * CAPTCHA kinds.
 */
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

// Prints the usage heading and one usage line for a sub-form, then a blank line before the flag
// defaults.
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
// Returns the refusal of the first given option in list order, so with both -region and -rateLimit
// present only the region message is reported; an empty result means none was given.
common::Error refuseWithoutAdd(const std::vector<AddOnly>& pOptions) {
  for (const auto& o : pOptions)
    if (o.given) return Fail(o.refusal);
  return {};
}

// An absent flag yields 0; a given value is parsed with web::ParseUint32 and widened to 64 bits.
common::Result<uint64_t> parseRateLimit(const common::SingleString& pValue) {
  if (!pValue.given()) return uint64_t(0);
  auto v = web::ParseUint32(pValue.value());
  if (!v) return Fail("cannot parse rateLimit");
  return uint64_t(*v);
}

// Same parsing as parseRateLimit but kept at 32 bits; an absent flag yields 0.
common::Result<uint32_t> parseMaxResultLifetime(const common::SingleString& pValue) {
  if (!pValue.given()) return uint32_t(0);
  auto v = web::ParseUint32(pValue.value());
  if (!v) return Fail("cannot parse maxResultLifetime");
  return *v;
}

// Flags of the -fingerprint form; -apiToken is a deprecated second name for -secret, and both feed
// one secret value.
struct FingerprintOptions {
  common::FlagSet& flags;
  bool* list = flags.Bool("list", "show Fingerprint integration");
  common::SingleString* add =
      flags.Single("add", "add or completely replace a Fingerprint subscription with the given public API key");
  common::SingleString* remove =
      flags.Single("remove", "remove a Fingerprint subscription with the given public API key");
  bool* setRequired = flags.Bool("setRequired", "always require Fingerprint");
  bool* setOptional = flags.Bool("setOptional", "make Fingerprint optional (default)");
  common::SingleString* secret = flags.Single("secret", "with -add option, specify the secret API key");
  common::SingleString* apiToken = flags.Single(
      "apiToken", "deprecated, use -secret option to specify the secret API key", "secret option used multiple times");
  common::SingleString* region = flags.Single("region", "with -add option, specify the region (EU or RoW)");
  common::SingleString* maxBot =
      flags.Single("maxBotProbability",
                   "with -add option, specify the maximum allowed bot probability between 0.0 and 1.0 (default 1.0)");
  common::SingleString* maxElapsed = flags.Single(
      "maxElapsedTime",
      "with -add option, specify the maximum elapsed time for a Fingerprint request in seconds (default 2s)");
  common::SingleString* rateLimit = flags.Single(
      "rateLimit", "with -add option, specify the maximum number of requests per minute (default 0 for unlimited)");
  bool* embedResult = flags.Bool(
      "embedResult",
      "with -add option, include full Fingerprint result when issuing encrypted Tolvane tokens (default off)");
  common::SingleString* maxResultLifetime = flags.Single(
      "maxResultLifetime",
      "with -add option, specify the maximum lifetime for a Fingerprint result in seconds (default 0 means same as refresh token lifetime)");
};

common::Error cmdWebFingerprintJS(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                                  common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const FingerprintOptions o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  // Both names set one value.
  if (o.secret->given() && o.apiToken->given()) return Fail("secret option used multiple times");
  if (aFlags.WantsHelp()) {
    printFormUsage("  tolvane web -fingerprint [options]...");
    aFlags.PrintDefaults();
    return {};
  }
  // The -secret value wins when given; otherwise -apiToken's value is used as is, given or not.
  const std::string& aSecretValue = o.secret->given() ? o.secret->value() : o.apiToken->value();

  if (*o.setRequired && *o.setOptional) return Fail("-setRequired and -setOptional cannot be used together");
  web::FingerprintJSSubs aSubs;
  // Without -add, aSubs stays default-built and is never sent, and every add-only option is
  // refused.
  if (!o.add->given()) {
    if (!aSecretValue.empty()) return Fail("-secret (or the deprecated -apiToken) cannot be used without -add");
    if (auto e = refuseWithoutAdd({{o.region->given(), "-region cannot be used without -add"},
                                   {o.maxBot->given(), "-maxBotProbability cannot be used without -add"},
                                   {o.rateLimit->given(), "-rateLimit cannot be used without -add"},
                                   {o.maxElapsed->given(), "-maxElapsedTime cannot be used without -add"},
                                   {*o.embedResult, "-embedResult cannot be used without -add"},
                                   {o.maxResultLifetime->given(), "-maxResultLifetime cannot be used without -add"}}))
      return e;
  } else {
    if (aSecretValue.empty()) return Fail("-secret must be specified with -add");
    if (!o.region->given()) return Fail("-region must be specified with -add");
    double aBot = 1.0;
    if (o.maxBot->given()) {
      auto v = web::ParseFloat(o.maxBot->value());
      if (!v) return Fail("cannot parse maxBotProbability");
      // Written as a negated range so NaN, for which both comparisons are false, is refused along
      // with values outside 0.0 to 1.0.
      if (!(*v >= 0.0 && *v <= 1.0)) return Fail("maxBotProbability must be between 0.0 and 1.0");
      aBot = *v;
    }
    auto aRate = parseRateLimit(*o.rateLimit);
    if (!aRate) return aRate.error();
    // Seconds, default 2, stored later as milliseconds: 2 becomes 2000.
    double aElapsed = 2;
    if (o.maxElapsed->given()) {
      auto v = web::ParseFloat(o.maxElapsed->value());
      // Milliseconds must fit the record.
      if (!v || std::isnan(*v) || *v * 1000 >= 9.2e18) return Fail("cannot parse maxElapsedTime");
      // Negative values, including negative infinity, pass the bound check above and are refused
      // here.
      if (*v < 0) return Fail("maxElapsedTime cannot be negative");
      aElapsed = *v;
    }
    auto aLifetime = parseMaxResultLifetime(*o.maxResultLifetime);
    if (!aLifetime) return aLifetime.error();
    aSubs.SecretAPIKey = aSecretValue;
    aSubs.Region = o.region->value();
    // The cast truncates toward zero: 1.5 s gives 1500 ms, while 0.0004 s gives 0.
    aSubs.MaxElapsedTimeMillis = (int64_t)(aElapsed * 1000);
    aSubs.MaxBotProbability = aBot;
    aSubs.RateLimit = *aRate;
    aSubs.EmbedResult = *o.embedResult;
    aSubs.ResultLifetimeSecs = *aLifetime;
  }

  // Actions run only after all checks; -add and -remove for the same key both run, add first.
  if (o.add->given())
    if (auto e = web::AddFingerprintSubscription(pToken, o.add->value(), aSubs)) return e;
  if (o.remove->given())
    if (auto e = web::RemoveFingerprintSubscription(pToken, o.remove->value())) return e;
  if (*o.setRequired)
    if (auto e = web::SetFingerprintRequired(pToken, true)) return e;
  if (*o.setOptional)
    if (auto e = web::SetFingerprintRequired(pToken, false)) return e;
  if (*o.list)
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

// Help strings for the hCaptcha form, in CaptchaHelp field order since the initializer is
// positional.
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

// The reCAPTCHA counterpart; its strings must stay in the same field order.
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

// The reCAPTCHA form has -action besides.
struct CaptchaOptions {
  // Members initialize in declaration order, so flags, kind, re and h must stay ahead of the flag
  // fields that read them.
  common::FlagSet& flags;
  web::Captcha kind;
  bool re = kind == web::Captcha::ReCaptcha;
  // Picks the help table by kind; any kind other than ReCaptcha gets the hCaptcha texts.
  const CaptchaHelp& h = re ? sReCaptchaHelp : sHCaptchaHelp;
  bool* list = flags.Bool("list", h.list);
  common::SingleString* add = flags.Single("add", h.add);
  common::SingleString* remove = flags.Single("remove", h.remove);
  bool* setRequired = flags.Bool("setRequired", h.setRequired);
  bool* setOptional = flags.Bool("setOptional", h.setOptional);
  common::SingleString* secret = flags.Single("secret", h.secret);
  // Collected as an array flag; its values() are copied whole into the site.
  common::StringArray* domain = flags.Array("domain", h.domain);
  // Registered only for the reCAPTCHA form and left null otherwise, so readers must test it before
  // use.
  common::StringArray* action =
      re ? flags.Array("action", "with -add option, specify a valid action for the domains protected by reCAPTCHA")
         : nullptr;
  common::SingleString* minScore = flags.Single(
      "minScore", "with -add option, specify the minimum acceptable score between 0.0 and 1.0 (default 0.0)");
  common::SingleString* rateLimit = flags.Single(
      "rateLimit", "with -add option, specify the maximum number of requests per minute (default 0 for unlimited)");
  bool* includeIP = flags.Bool("includeIP", h.includeIP);
  bool* embedResult = flags.Bool("embedResult", h.embedResult);
  common::SingleString* maxResultLifetime = flags.Single("maxResultLifetime", h.maxResultLifetime);
};

// Fits a declare slot that takes only a FlagSet by fixing the kind at compile time; building and
// discarding the options struct registers the flags on pFlags.
template <web::Captcha K>
void declareCaptcha(common::FlagSet& pFlags) {
  (void)CaptchaOptions{pFlags, K};
}

common::Error cmdWebCaptcha(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                            web::Captcha pKind) {
  common::FlagSet aFlags(pArgs[0]);
  // The kind decides the help texts and whether -action exists before parsing.
  const CaptchaOptions o{aFlags, pKind};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    printFormUsage(o.re ? "  tolvane web -recaptcha [options]..." : "  tolvane web -hcaptcha [options]...");
    aFlags.PrintDefaults();
    return {};
  }
  // Null-safe for hCaptcha, where action was never registered.
  const bool aActionGiven = o.action && o.action->given();

  if (*o.setRequired && *o.setOptional) return Fail("-setRequired and -setOptional cannot be used together");
  web::CaptchaSite aSite;
  if (!o.add->given()) {
    // Same first-given rule as the fingerprint form; -action is listed too but can only be true
    // for reCAPTCHA.
    if (auto e = refuseWithoutAdd({{o.secret->given(), "-secret cannot be used without -add"},
                                   {o.domain->given(), "-domain cannot be used without -add"},
                                   {aActionGiven, "-action cannot be used without -add"},
                                   {o.minScore->given(), "-minScore cannot be used without -add"},
                                   {o.rateLimit->given(), "-rateLimit cannot be used without -add"},
                                   {*o.includeIP, "-includeIP cannot be used without -add"},
                                   {*o.embedResult, "-embedResult cannot be used without -add"},
                                   {o.maxResultLifetime->given(), "-maxResultLifetime cannot be used without -add"}}))
      return e;
  } else {
    // Only -secret is required with -add; no domain or action is demanded, and minScore defaults
    // to 0.0.
    if (!o.secret->given()) return Fail("-secret must be specified with -add");
    double aScore = 0;
    if (o.minScore->given()) {
      auto v = web::ParseFloat(o.minScore->value());
      if (!v) return Fail("cannot parse minScore");
      // The negated range test refuses NaN as well as values outside 0.0 to 1.0.
      if (!(*v >= 0.0 && *v <= 1.0)) return Fail("minScore must be between 0.0 and 1.0");
      aScore = *v;
    }
    auto aRate = parseRateLimit(*o.rateLimit);
    if (!aRate) return aRate.error();
    auto aLifetime = parseMaxResultLifetime(*o.maxResultLifetime);
    if (!aLifetime) return aLifetime.error();
    aSite.Secret = o.secret->value();
    // Domains and actions are copied only when given; otherwise the site keeps its
    // default-constructed values.
    if (o.domain->given()) aSite.Domains = o.domain->values();
    if (aActionGiven) aSite.Actions = o.action->values();
    aSite.MinScore = aScore;
    aSite.RateLimit = *aRate;
    aSite.IncludeIP = *o.includeIP;
    aSite.EmbedResult = *o.embedResult;
    aSite.ResultLifetimeSecs = *aLifetime;
  }

  // The same action order as the fingerprint form, each call carrying the kind so one set of web
  // calls serves both services.
  if (o.add->given())
    if (auto e = web::AddCaptchaSite(pToken, pKind, o.add->value(), aSite)) return e;
  if (o.remove->given())
    if (auto e = web::RemoveCaptchaSite(pToken, pKind, o.remove->value())) return e;
  if (*o.setRequired)
    if (auto e = web::SetCaptchaRequired(pToken, pKind, true)) return e;
  if (*o.setOptional)
    if (auto e = web::SetCaptchaRequired(pToken, pKind, false)) return e;
  if (*o.list)
    if (auto e = web::ShowCaptcha(pToken, pKind)) return e;
  return {};
}

// Adapts the shared handler to the command signature; the configuration is unused.
common::Error cmdWebHCaptcha(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                             common::Configuration&) {
  return cmdWebCaptcha(pArgs, pToken, web::Captcha::HCaptcha);
}

common::Error cmdWebReCaptcha(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                              common::Configuration&) {
  return cmdWebCaptcha(pArgs, pToken, web::Captcha::ReCaptcha);
}

// Lets -fingerprintjs select the same handler as -fingerprint.
constexpr const char* sFingerprintAliases[] = {"-fingerprintjs"};

// Web's integration words, each with options of its own.
const Command sIntegrations[] = {
    {.word = "-fingerprint",
     .description = "browser fingerprinting",
     .aliases = sFingerprintAliases,
     .declare = DeclareOptions<FingerprintOptions>,
     .run = cmdWebFingerprintJS},
    {.word = "-hcaptcha",
     .description = "hCaptcha independent CAPTCHA service",
     .declare = declareCaptcha<web::Captcha::HCaptcha>,
     .run = cmdWebHCaptcha},
    {.word = "-recaptcha",
     .description = "Google reCAPTCHA solution (v2 and v3)",
     .declare = declareCaptcha<web::Captcha::ReCaptcha>,
     .run = cmdWebReCaptcha},
};

// Flags of web itself, used only when no integration word follows web.
struct WebOptions {
  common::FlagSet& flags;
  bool* list = flags.Bool("list", "show web integrations");
  common::SingleString* refreshLifetime =
      flags.Single("setRefreshTokenLifetime", "sets the refresh token lifetime in seconds for web integrations");
  common::SingleString* tokenLifetime =
      flags.Single("setTokenLifetime", "sets the Tolvane token lifetime in seconds for web integrations");
};

common::Error cmdWeb(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                     common::Configuration& pConfig) {
  // Only the first word after web is tested; given web -hcaptcha -list, the handler receives
  // -hcaptcha -list and names its FlagSet after -hcaptcha.
  if (pArgs.size() > 1) {
    // An integration word heads the vector of its own handler.
    if (const Command* i = FindCommand(sIntegrations, pArgs[1]))
      return i->run(std::vector<std::string>(pArgs.begin() + 1, pArgs.end()), pToken, pConfig);
  }

  // Reached with no further words or when the next word names no integration, so that word is
  // parsed as a web flag.
  common::FlagSet aFlags(pArgs[0]);
  const WebOptions o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    for (const char* aLine :
         {"Usage:", "  tolvane web <integration> [integration specific options]...",
          "  tolvane web [web specific options]...", "", "Help for Integration Options:", "  tolvane web <integration>",
          "", "Integrations:"})
      common::Println(aLine);
    for (const auto& i : sIntegrations) {
      char aWord[32];
      // Pads each word to 14 columns so descriptions line up: -hcaptcha gets five trailing spaces;
      // a word over 31 characters would be cut by the buffer.
      std::snprintf(aWord, sizeof aWord, "%-14s", i.word);
      common::Println(std::string("  ") + aWord + i.description);
    }
    common::Println("");
    common::Println("Web Specific Options:");
    aFlags.PrintDefaults();
    return {};
  }

  // Each value is checked at its action's turn.
  if (o.tokenLifetime->given()) {
    // A token lifetime of 0 is accepted here, unlike the refresh lifetime below.
    auto aToken = web::ParseUint32(o.tokenLifetime->value());
    if (!aToken) return Fail("Cannot parse Tolvane token lifetime");
    if (auto e = web::SetTokenLifetime(pToken, *aToken)) return e;
  }
  // Runs after the token lifetime is already set, so a bad refresh value fails with that change
  // applied.
  if (o.refreshLifetime->given()) {
    auto aRefresh = web::ParseUint32(o.refreshLifetime->value());
    if (!aRefresh) return Fail("Cannot parse refresh token lifetime");
    if (*aRefresh == 0) return Fail("Refresh token lifetime must be greater than 0");
    if (auto e = web::SetRefreshTokenLifetime(pToken, *aRefresh)) return e;
  }
  if (*o.list)
    if (auto e = web::ShowWebIntegrations(pToken)) return e;
  return {};
}

}  // namespace

// The integrations field carries the sub-form table alongside the web command's own flags.
extern const Command sWebCommand = {
    .word = "web",
    .description = "manage web integrations",
    .declare = DeclareOptions<WebOptions>,
    .run = cmdWeb,
    .integrations = sIntegrations,
};

}  // namespace cmd
