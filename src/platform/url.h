// URLs as libcurl's URL API reads and writes them, percent-encoding, and
// values placed in request paths.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

typedef struct Curl_URL CURLU;

namespace platform {

struct URLOptions {
  // Schemes libcurl has no handler for parse too; the caller judges them.
  bool anyScheme = true;
  // Blanks in the path, query and fragment (never in the host).
  bool allowSpaces = false;
};

// Why a text is no URL, where a caller tells these apart.
enum class URLFault { None, NoScheme, NoHost, Other };

// An absolute URL. Parts are as written (not decoded); the scheme is lower
// case, an IPv6 host keeps its brackets, dot segments of the path are removed.
class URL {
 public:
  // The error text is libcurl's.
  static Result<URL> Parse(const std::string& pText, URLOptions pOptions = {}, URLFault* pFault = nullptr);

  std::optional<std::string> Scheme() const;
  std::optional<std::string> Host() const;
  std::optional<std::string> HostName() const;  // an IPv6 host without brackets
  std::optional<std::string> Port() const;  // only when the text names one
  std::optional<std::string> Path() const;
  std::optional<std::string> Query() const;
  std::optional<std::string> Fragment() const;
  // The URL as libcurl writes it, without its query and fragment.
  std::string TextBeforeQuery() const;

 private:
  std::optional<std::string> part(int pPart) const;
  std::shared_ptr<CURLU> mURL;
};

// Every byte outside the unreserved characters of RFC 3986 (letters, digits,
// "-", ".", "_", "~") as %XX; with pSpaceAsPlus a blank is "+", as in a form
// query.
std::string PercentEncode(std::string_view pText, bool pSpaceAsPlus = false);
// nullopt when a "%" is not followed by two hex digits; with pPlusAsSpace a
// "+" is a blank.
std::optional<std::string> PercentDecode(std::string_view pText, bool pPlusAsSpace = false);

// A typed or received value as one segment of a request path, so that "/",
// "?", "#" or a blank cannot lead the request to another endpoint. "." and
// ".." would be steps rather than names (servers and libcurl collapse them,
// encoded or not), so they are refused with "<pWhat> cannot be "<value>"".
Result<std::string> PathSegment(std::string_view pValue, std::string_view pWhat);

}  // namespace platform
