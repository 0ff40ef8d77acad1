#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "common/output.h"
#include "monitoring/monitoring.h"
#include "platform/base64.h"
#include "platform/process.h"

namespace cmd {
namespace {

#if defined(_WIN32)
constexpr const char* sURLOpener = "rundll32.exe";
#elif defined(__APPLE__)
constexpr const char* sURLOpener = "open";
#else
constexpr const char* sURLOpener = "xdg-open";
#endif

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; in a query '+' is a space. nullopt for a bad escape.
std::optional<std::string> unescape(const std::string& pText, bool pQuery) {
  std::string aOut;
  for (size_t i = 0; i < pText.size(); i++) {
    char c = pText[i];
    if (c == '%') {
      if (i + 2 >= pText.size()) return std::nullopt;
      int h = hexValue(pText[i + 1]), l = hexValue(pText[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      aOut += (char)(h * 16 + l);
      i += 2;
    } else if (c == '+' && pQuery) {
      aOut += ' ';
    } else {
      aOut += c;
    }
  }
  return aOut;
}

std::string queryEscape(const std::string& pText) {
  static const char* sHex = "0123456789ABCDEF";
  std::string aOut;
  for (unsigned char c : pText) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      aOut += (char)c;
    } else if (c == ' ') {
      aOut += '+';
    } else {
      aOut += '%';
      aOut += sHex[c >> 4];
      aOut += sHex[c & 15];
    }
  }
  return aOut;
}

// The parts of an absolute URL that the check needs; the text before
// queryStart is everything ahead of the query.
struct ParsedURL {
  std::string scheme, host, path, rawQuery, fragment;
  bool hasFragment = false;
  size_t queryStart = 0;
};

common::Result<ParsedURL> parseURL(const std::string& pText) {
  for (unsigned char c : pText)
    if (c < 0x20 || c == 0x7f) return common::Fail("invalid control character in URL");
  ParsedURL u;
  std::string aRest = pText;
  if (auto h = aRest.find('#'); h != std::string::npos) {
    u.fragment = aRest.substr(h + 1);
    u.hasFragment = true;
    aRest.resize(h);
  }
  size_t aAfterScheme = 0;
  if (!aRest.empty() && std::isalpha((unsigned char)aRest[0])) {
    size_t i = 1;
    while (i < aRest.size() &&
           (std::isalnum((unsigned char)aRest[i]) || aRest[i] == '+' || aRest[i] == '-' || aRest[i] == '.'))
      i++;
    if (i < aRest.size() && aRest[i] == ':') {
      u.scheme = aRest.substr(0, i);
      aAfterScheme = i + 1;
    }
  } else if (!aRest.empty() && aRest[0] == ':') {
    return common::Fail("missing protocol scheme");
  }
  size_t aQuery = aRest.find('?', aAfterScheme);
  u.queryStart = aQuery == std::string::npos ? aRest.size() : aQuery;
  if (aQuery != std::string::npos) u.rawQuery = aRest.substr(aQuery + 1);
  std::string aHier = aRest.substr(aAfterScheme, u.queryStart - aAfterScheme);
  std::string aRawPath = aHier;
  if (aHier.compare(0, 2, "//") == 0) {
    size_t aSlash = aHier.find('/', 2);
    std::string aAuthority = aHier.substr(2, aSlash == std::string::npos ? std::string::npos : aSlash - 2);
    aRawPath = aSlash == std::string::npos ? "" : aHier.substr(aSlash);
    std::string aHostPort =
        aAuthority.substr(aAuthority.rfind('@') == std::string::npos ? 0 : aAuthority.rfind('@') + 1);
    size_t aColon = aHostPort.rfind(':');
    if (aColon != std::string::npos && aHostPort.find(']', aColon) == std::string::npos) {
      std::string aPort = aHostPort.substr(aColon);
      for (size_t i = 1; i < aPort.size(); i++)
        if (!std::isdigit((unsigned char)aPort[i])) return common::Fail("invalid port \"" + aPort + "\" after host");
      u.host = aHostPort.substr(0, aColon);
    } else {
      u.host = aHostPort;
    }
  } else if (u.scheme.empty()) {
    auto aFirst = aHier.substr(0, aHier.find('/'));
    if (aFirst.find(':') != std::string::npos) return common::Fail("first path segment in URL cannot contain colon");
  }
  auto aPath = unescape(aRawPath, false);
  if (!aPath) {
    auto p = aRawPath.find('%');
    while (p != std::string::npos && p + 2 < aRawPath.size() && hexValue(aRawPath[p + 1]) >= 0 &&
           hexValue(aRawPath[p + 2]) >= 0)
      p = aRawPath.find('%', p + 3);
    return common::Fail("invalid URL escape \"" + aRawPath.substr(p, 3) + "\"");
  }
  u.path = *aPath;
  return u;
}

// A dashboard link shared from the metrics graphs, cut down to its time range
// and made safe for a query value.
common::Result<std::string> cmdMetricsCheckOverrideURL(const std::string& pText) {
  auto aURL = parseURL(pText);
  if (!aURL) return common::Fail("failed to parse URL: " + pText + ": " + aURL.error().text());
  if (aURL->scheme.empty() || aURL->host.empty())
    return common::Fail("failed to parse url, only full URLs are acceptable: " + pText);
  if (aURL->path.compare(0, 3, "/d/") != 0)
    return common::Fail("failed url parsing, only dashboard paths are permitted: " + pText);

  std::map<std::string, std::string> aKept;  // ascending keys
  size_t aStart = 0;
  const std::string& q = aURL->rawQuery;
  while (aStart <= q.size() && !q.empty()) {
    size_t aEnd = q.find('&', aStart);
    if (aEnd == std::string::npos) aEnd = q.size();
    std::string aPair = q.substr(aStart, aEnd - aStart);
    aStart = aEnd + 1;
    if (aPair.empty() || aPair.find(';') != std::string::npos) continue;
    size_t aEq = aPair.find('=');
    auto aKey = unescape(aPair.substr(0, aEq), true);
    auto aValue = unescape(aEq == std::string::npos ? "" : aPair.substr(aEq + 1), true);
    if (!aKey || !aValue) continue;
    if ((*aKey == "from" || *aKey == "to") && !aKept.count(*aKey)) aKept[*aKey] = *aValue;
  }
  std::string aQuery;
  for (const auto& [k, v] : aKept) {
    if (v.empty()) continue;
    if (!aQuery.empty()) aQuery += '&';
    aQuery += queryEscape(k) + "=" + queryEscape(v);
  }
  std::string aResult = pText.substr(0, aURL->queryStart);
  if (!aQuery.empty()) aResult += "?" + aQuery;
  if (aURL->hasFragment) aResult += "#" + aURL->fragment;
  return platform::Base64RawURL(aResult);
}

common::Error cmdMetrics(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aURL = aFlags.Single(
      "url", "if provided, the url specifies the target metrics URL to open (paste a link shared from Grafana)",
      "url option used multiple times");
  common::ParseOrExit(aFlags, pArgs);
  if (!aFlags.Args().empty()) {
    common::Err() << "no further command line arguments are accepted\n";
    aFlags.PrintUsage();
    return {};
  }

  std::string aPath = "/metrics/usage/";
  if (aURL->given()) {
    auto aTarget = cmdMetricsCheckOverrideURL(aURL->value());
    if (!aTarget) return aTarget.error();
    aPath += "?url=" + *aTarget;
  }
  auto aLink = monitoring::GetMetricsLink(pToken, aPath);
  if (!aLink) return aLink.error();
  common::Println("opening " + *aLink);
  common::Out() << std::flush;
#if defined(_WIN32)
  return platform::StartDetached(sURLOpener, {"url.dll,FileProtocolHandler", *aLink});
#else
  return platform::StartDetached(sURLOpener, {*aLink});
#endif
}

const Registration sRegistration("metrics", cmdMetrics);

}  // namespace
}  // namespace cmd
