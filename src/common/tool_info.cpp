/*
 * Compares the tool's own version with the latest one the service reports, keeps a daily copy of
 * the support lines in the configuration, and prints the whoami and support views. Versions are
 * compared as single numbers from ParseToolVersion. Support lines come from /support/ through
 * decodeLines, both when the cache is refreshed and when they are shown. showSupport falls back to
 * the copy that updateCachedSupportInfo stores.
 */
#include "common/tool_info.h"

#include <cctype>

#include "common/json.h"
#include "common/output.h"
#include "common/reply.h"
#include "platform/system.h"

namespace common {
namespace {

// One day: the cache is refreshed only once more than this has passed since SupportTime.
const int64_t sSupportRefreshSeconds = 24 * 3600;

Result<std::vector<std::string>> decodeLines(const std::string& pBody) {
  const std::string aRecord = "support information";
  auto aParsed = DecodeReplyArray(pBody, aRecord);
  if (!aParsed) return aParsed.error();
  std::vector<std::string> aLines;
  for (const auto& l : *aParsed) {
    if (!l.is_string()) return Fail(aRecord + " line: expected a string, got " + KindOf(l));
    aLines.push_back(l.get<std::string>());
  }
  return aLines;
}

}  // namespace

// Reads three dot-separated decimal parts, each allowed leading white space and capped at
// 1000000000, so the running value stays within long long. "1.2.3" gives 1002003, while "1.2" and
// "1.2.x" give none.
std::optional<long long> ParseToolVersion(const std::string& pText) {
  size_t i = 0;
  long long aParts[3];
  for (int n = 0; n < 3; n++) {
    if (n > 0) {
      if (i >= pText.size() || pText[i] != '.') return std::nullopt;
      i++;
    }
    while (i < pText.size() && std::isspace((unsigned char)pText[i])) i++;
    size_t aStart = i;
    long long v = 0;
    while (i < pText.size() && std::isdigit((unsigned char)pText[i])) {
      v = v * 10 + (pText[i] - '0');
      if (v > 1000000000LL) return std::nullopt;
      i++;
    }
    if (i == aStart) return std::nullopt;
    aParts[n] = v;
  }
  // After the patch number: the end, or white space other than a line feed.
  if (i < pText.size() && (!std::isspace((unsigned char)pText[i]) || pText[i] == '\n')) return std::nullopt;
  return aParts[0] * 1000000 + aParts[1] * 1000 + aParts[2];
}

Error checkToolVersion(const ToolVersion& pVersion) {
  auto aLocal = ParseToolVersion(sToolVersion);
  if (!aLocal) return Fail("local version format error");
  auto aLatest = ParseToolVersion(pVersion.LatestVersion);
  if (!aLatest) return Fail("latest tools version format error");
  // Only an older local version prints the upgrade message; an equal or newer one prints nothing.
  if (*aLocal < *aLatest) Println(pVersion.UpgradeMessage);
  return {};
}

Error updateCachedSupportInfo(Configuration& pConfig, const ManagementToken& pToken) {
  auto it = pConfig.InitialisedAccounts.find(pToken.AccountID);
  if (it == pConfig.InitialisedAccounts.end()) return {};
  int64_t aNow = platform::NowUnix();
  // With SupportTime 1000, a fetch happens only once the time passes 87400. A SupportTime of 0
  // makes any current time fetch.
  if (aNow <= it->second.SupportTime + sSupportRefreshSeconds) return {};
  HTTPResponse r = PerformHTTPRequest(pToken, "", true, "GET", "/support/", nullptr, std::nullopt);
  if (r.error) return r.error;
  // Any status other than 200 fails with its reason phrase and leaves the cache untouched.
  if (r.status != 200) return Fail(ReasonPhrase(r.status));
  auto aLines = decodeLines(r.body);
  if (!aLines) return aLines.error();
  // The ID is copied so the lambda looks the account up again in the configuration it is handed,
  // instead of using the iterator into pConfig.
  const std::string aAccount = pToken.AccountID;
  return UpdateConfiguration(
      [&](Configuration& pFresh) -> Error {
        // An account removed meanwhile by another run stays removed.
        auto f = pFresh.InitialisedAccounts.find(aAccount);
        if (f == pFresh.InitialisedAccounts.end()) return {};
        f->second.SupportInfo = *aLines;
        f->second.SupportTime = aNow;
        return {};
      },
      &pConfig);
}

Error showWho(const ManagementToken& pToken) {
  Println("admin: " + pToken.URL);
  if (auto aPath = GetTolvaneConfigFilePath()) Println("configuration: " + *aPath);
  Println("account: " + pToken.AccountID);
  Println("role: " + pToken.Role);
  Println("ID: " + pToken.TokenID);
  Println("name: " + pToken.UserName);
  Println("email: " + pToken.UserEmail);
  int64_t aExpiry = pToken.ExpiryTime;
  // A failed status request is ignored and the token's own expiry is shown. A soft expiry of 0 is
  // treated as unset.
  if (auto aStatus = GetPPATStatus(pToken); aStatus && aStatus->SoftExpiryTime != 0) aExpiry = aStatus->SoftExpiryTime;
  Println("expiry: " + platform::FormatLocalTime(aExpiry));
  return {};
}

Error showSupport(const ManagementToken& pToken) {
  HTTPResponse r = PerformHTTPRequest(pToken, "", true, "GET", "/support/", nullptr, std::nullopt);
  std::vector<std::string> aLines;
  // The live lines win. A transport error, a non-200 status or an empty body falls back to the
  // cached copy, but a 200 body that does not decode fails without any fallback.
  if (!r.error && r.status == 200 && !r.body.empty()) {
    auto aDecoded = decodeLines(r.body);
    if (!aDecoded) return aDecoded.error();
    aLines = *aDecoded;
  } else {
    auto aConfig = LoadConfiguration();
    if (!aConfig) return Fail("cannot load configuration file: " + aConfig.error().text());
    auto it = aConfig->InitialisedAccounts.find(pToken.AccountID);
    if (it == aConfig->InitialisedAccounts.end()) return Fail("account " + pToken.AccountID + " not initialized");
    if (it->second.SupportInfo.empty()) return Fail("no support information cached");
    aLines = it->second.SupportInfo;
  }
  Println("AccountID: " + pToken.AccountID);
  Println("");
  for (const auto& l : aLines) Println(l);
  return {};
}

}  // namespace common
