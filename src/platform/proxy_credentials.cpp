#include "platform/proxy_credentials.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/url.h"

namespace platform {
namespace {

constexpr std::string_view sMask = "*****";

// Where the password of a URL's user part lies: from after the first ':' of
// the user part to the last '@' (a password may hold an unencoded '@').
struct PasswordSpan {
  size_t from = 0, to = 0;
};

std::optional<PasswordSpan> passwordOf(std::string_view pURL) {
  size_t aStart = pURL.find("://");
  aStart = aStart == std::string_view::npos ? 0 : aStart + 3;
  size_t aAt = pURL.rfind('@');
  if (aAt == std::string_view::npos || aAt < aStart) return std::nullopt;
  size_t aColon = pURL.find(':', aStart);
  if (aColon == std::string_view::npos || aColon > aAt) return std::nullopt;
  return PasswordSpan{aColon + 1, aAt};
}

// libcurl keeps 255 bytes of an error, so a quoted URL may be cut off inside
// its password: a text that ends with the URL's start, past the password's
// first byte, has the rest masked.
void maskCutOffEnd(std::string& pText, std::string_view pURL, const PasswordSpan& pSpan) {
  for (size_t n = std::min(pText.size(), pURL.size()); n > pSpan.from; --n) {
    if (std::string_view(pText).substr(pText.size() - n) != pURL.substr(0, n)) continue;
    pText.replace(pText.size() - n + pSpan.from, std::string::npos, sMask);
    return;
  }
}

void replaceAll(std::string& pText, std::string_view pFrom, std::string_view pTo) {
  if (pFrom.empty()) return;
  for (size_t at = pText.find(pFrom); at != std::string::npos; at = pText.find(pFrom, at + pTo.size()))
    pText.replace(at, pFrom.size(), pTo);
}

}  // namespace

const std::vector<const char*>& ProxyVariables() {
  static const std::vector<const char*> sNames = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                                  "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
  return sNames;
}

std::string MaskURLCredentials(std::string_view pURL) {
  std::string aOut(pURL);
  if (auto aSpan = passwordOf(pURL)) aOut.replace(aSpan->from, aSpan->to - aSpan->from, sMask);
  return aOut;
}

std::string MaskProxyCredentials(std::string_view pText) {
  std::string aOut(pText);
  for (const char* aName : ProxyVariables()) {
    const char* aValue = std::getenv(aName);
    if (!aValue || !*aValue) continue;
    const std::string_view aURL = aValue;
    auto aSpan = passwordOf(aURL);
    if (!aSpan || aSpan->to == aSpan->from) continue;
    maskCutOffEnd(aOut, aURL, *aSpan);
    // The longest forms first, so that what stays of them reads well.
    replaceAll(aOut, aURL, MaskURLCredentials(aURL));
    const std::string_view aPassword = aURL.substr(aSpan->from, aSpan->to - aSpan->from);
    replaceAll(aOut, aPassword, sMask);
    if (auto aDecoded = PercentDecode(aPassword); aDecoded && *aDecoded != aPassword)
      replaceAll(aOut, *aDecoded, sMask);
  }
  return aOut;
}

std::string CurlErrorText(const char* pErrorBuffer, int pCode) {
  return MaskProxyCredentials(pErrorBuffer && *pErrorBuffer ? pErrorBuffer
                                                           : curl_easy_strerror(static_cast<CURLcode>(pCode)));
}

}  // namespace platform
