/*
 * Wraps libcurl's URL handle. Parse hands the whole text to curl_url_set once, and each accessor
 * asks the same handle for one part through part, which turns libcurl's allocated string into a
 * std::string. The handle sits in a shared_ptr, so copies of a URL share one parsed handle, and
 * TextBeforeQuery works on a duplicate so the shared one never changes. The percent helpers call
 * libcurl's escape and unescape with no easy handle. They add the '+' form for blanks and a strict
 * check of escapes before decoding.
 */
#include "platform/url.h"

#include <curl/curl.h>

#include <cctype>

namespace platform {
namespace {

// Copies libcurl's string and then frees it with curl_free. A null pointer becomes nullopt.
std::optional<std::string> taken(char* pText) {
  if (!pText) return std::nullopt;
  std::string aOut = pText;
  curl_free(pText);
  return aOut;
}

}  // namespace

Result<URL> URL::Parse(const std::string& pText, URLOptions pOptions, URLFault* pFault) {
  URL u;
  u.mURL.reset(curl_url(), curl_url_cleanup);
  // Only allocation can fail at this point, and it is reported with libcurl's own out-of-memory
  // text.
  if (!u.mURL) return Fail(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  unsigned aFlags = 0;
  if (pOptions.anyScheme) aFlags |= CURLU_NON_SUPPORT_SCHEME;
  if (pOptions.allowSpaces) aFlags |= CURLU_ALLOW_SPACE;
  CURLUcode rc = curl_url_set(u.mURL.get(), CURLUPART_URL, pText.c_str(), aFlags);
  // The fault is filled whether or not parsing succeeds. Any libcurl code not mapped below stays
  // Other.
  if (pFault) {
    // With anyScheme every well-formed scheme is taken, so a bad one is none.
    *pFault = URLFault::Other;
    if (rc == CURLUE_OK) *pFault = URLFault::None;
    else if (rc == CURLUE_BAD_SCHEME && pOptions.anyScheme) *pFault = URLFault::NoScheme;
    else if (rc == CURLUE_NO_HOST) *pFault = URLFault::NoHost;
  }
  // The error text is libcurl's own, for example "No host part in the URL" for a missing host.
  if (rc != CURLUE_OK) return Fail(curl_url_strerror(rc));
  return u;
}

std::optional<std::string> URL::part(int pPart) const {
  char* aText = nullptr;
  // A part the URL lacks, such as an unwritten port or an absent query, comes back as an error
  // code, so the result is nullopt rather than an empty string.
  if (curl_url_get(mURL.get(), static_cast<CURLUPart>(pPart), &aText, 0) != CURLUE_OK) return std::nullopt;
  return taken(aText);
}

std::optional<std::string> URL::Scheme() const { return part(CURLUPART_SCHEME); }
std::optional<std::string> URL::Host() const { return part(CURLUPART_HOST); }
std::optional<std::string> URL::HostName() const {
  auto aHost = Host();
  // Brackets are removed only when both ends have them, so "[::1]" gives "::1". Other hosts come
  // back exactly as Host gives them.
  if (aHost && aHost->size() >= 2 && aHost->front() == '[' && aHost->back() == ']')
    return aHost->substr(1, aHost->size() - 2);
  return aHost;
}
std::optional<std::string> URL::Port() const { return part(CURLUPART_PORT); }
std::optional<std::string> URL::Path() const { return part(CURLUPART_PATH); }
std::optional<std::string> URL::Query() const { return part(CURLUPART_QUERY); }
std::optional<std::string> URL::Fragment() const { return part(CURLUPART_FRAGMENT); }

std::string URL::TextBeforeQuery() const {
  // Parts set anew come back with their escapes in lower case, so the query
  // and fragment are cut from a copy rather than replaced.
  URL aCopy;
  aCopy.mURL.reset(curl_url_dup(mURL.get()), curl_url_cleanup);
  if (!aCopy.mURL) return "";
  // Setting a part to null removes it from the copy.
  curl_url_set(aCopy.mURL.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(aCopy.mURL.get(), CURLUPART_FRAGMENT, nullptr, 0);
  // Any failure here gives an empty string rather than an error.
  return aCopy.part(CURLUPART_URL).value_or("");
}

std::string PercentEncode(std::string_view pText, bool pSpaceAsPlus) {
  // A length of 0 would make libcurl measure the text itself.
  if (pText.empty()) return "";
  auto aEncoded = taken(curl_easy_escape(nullptr, pText.data(), static_cast<int>(pText.size())));
  if (!aEncoded) return "";
  // Without pSpaceAsPlus, libcurl's escaping is returned as it is.
  if (!pSpaceAsPlus) return *aEncoded;
  std::string aOut;
  // Each "%20" becomes '+' and its two digits are skipped. Other escapes stay, so a literal '+'
  // still reads back as '+'. Example: "a b+" escapes to "a%20b%2B" and then becomes "a+b%2B".
  for (size_t i = 0; i < aEncoded->size(); i++) {
    if (aEncoded->compare(i, 3, "%20") == 0) {
      aOut += '+';
      i += 2;
    } else {
      aOut += (*aEncoded)[i];
    }
  }
  return aOut;
}

std::optional<std::string> PercentDecode(std::string_view pText, bool pPlusAsSpace) {
  std::string aText(pText);
  // Escapes are checked here before libcurl sees the text, so a '%' without two hex digits after
  // it fails the whole decode. Example: "ab%4" has '%' at index 2, and 2+2 >= 4 gives nullopt. '+'
  // turns into a blank before the '%' test, so "%2B" still decodes to '+'.
  for (size_t i = 0; i < aText.size(); i++) {
    if (aText[i] == '+' && pPlusAsSpace) aText[i] = ' ';
    if (aText[i] != '%') continue;
    if (i + 2 >= aText.size()) return std::nullopt;
    if (!std::isxdigit(static_cast<unsigned char>(aText[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(aText[i + 2])))
      return std::nullopt;
  }
  int aSize = 0;
  char* aDecoded = curl_easy_unescape(nullptr, aText.data(), static_cast<int>(aText.size()), &aSize);
  if (!aDecoded) return std::nullopt;
  // aSize is used rather than the string's length up to a NUL, so a decoded "%00" keeps its zero
  // byte.
  std::string aOut(aDecoded, static_cast<size_t>(aSize));
  curl_free(aDecoded);
  return aOut;
}

Result<std::string> PathSegment(std::string_view pValue, std::string_view pWhat) {
  // Only these exact values are refused. "..." or "%2e%2e" pass and are encoded like any other
  // text.
  if (pValue == "." || pValue == "..")
    return Fail(std::string(pWhat) + " cannot be \"" + std::string(pValue) + "\"");
  return PercentEncode(pValue);
}

}  // namespace platform
