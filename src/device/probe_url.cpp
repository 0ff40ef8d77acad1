#include <cctype>
#include <cstdio>

#include "device/device.h"

namespace device {
namespace {

// The URL inside a parse error, quoted with anything unprintable escaped.
std::string quotedURL(const std::string& pText) {
  std::string aOut = "\"";
  for (unsigned char c : pText) {
    if (c == '"' || c == '\\') {
      aOut += '\\';
      aOut += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      aOut += static_cast<char>(c);
    } else {
      char aHex[8];
      std::snprintf(aHex, sizeof aHex, "\\x%02x", c);
      aOut += aHex;
    }
  }
  return aOut + "\"";
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Percent escapes must be complete; in a host only the characters a host
// name may hold are allowed.
std::string unescapeProblem(const std::string& pText, bool pHost) {
  for (size_t i = 0; i < pText.size(); i++) {
    char c = pText[i];
    if (c == '%') {
      if (i + 2 >= pText.size() || !isHex(pText[i + 1]) || !isHex(pText[i + 2]))
        return "invalid URL escape " + quotedURL(pText.substr(i, 3));
      i += 2;
      continue;
    }
    if (!pHost || static_cast<unsigned char>(c) >= 0x80) continue;
    if (std::isalnum(static_cast<unsigned char>(c))) continue;
    if (std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(c) != std::string_view::npos) continue;
    return "invalid character " + quotedURL(std::string(1, c)) + " in host name";
  }
  return "";
}

bool validOptionalPort(const std::string& pPort) {
  if (pPort.empty()) return true;
  if (pPort[0] != ':') return false;
  for (size_t i = 1; i < pPort.size(); i++)
    if (!std::isdigit(static_cast<unsigned char>(pPort[i]))) return false;
  return true;
}

bool validUserinfo(const std::string& pText) {
  for (char c : pText) {
    if (std::isalnum(static_cast<unsigned char>(c))) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

// The authority part: the error text, or "" with pOut's host and port set.
std::string parseAuthority(const std::string& pAuthority, ProbeURL& pOut) {
  std::string aHost = pAuthority;
  size_t aAt = pAuthority.rfind('@');
  if (aAt != std::string::npos) {
    if (!validUserinfo(pAuthority.substr(0, aAt))) return "net/url: invalid userinfo";
    aHost = pAuthority.substr(aAt + 1);
  }
  std::string aColonPort;
  if (!aHost.empty() && aHost[0] == '[') {
    size_t aClose = aHost.find(']');
    if (aClose == std::string::npos) return "missing ']' in host";
    aColonPort = aHost.substr(aClose + 1);
    if (!validOptionalPort(aColonPort)) return "invalid port " + quotedURL(aColonPort) + " after host";
    pOut.host = aHost.substr(1, aClose - 1);
  } else {
    size_t aColon = aHost.rfind(':');
    if (aColon != std::string::npos) {
      aColonPort = aHost.substr(aColon);
      if (!validOptionalPort(aColonPort)) return "invalid port " + quotedURL(aColonPort) + " after host";
      pOut.host = aHost.substr(0, aColon);
    } else {
      pOut.host = aHost;
    }
  }
  if (auto aProblem = unescapeProblem(pOut.host, true); !aProblem.empty()) return aProblem;
  pOut.port = aColonPort.empty() ? "" : aColonPort.substr(1);
  return "";
}

}  // namespace

Result<ProbeURL> ParseRequestURI(const std::string& pURL) {
  auto fail = [&](const std::string& pWhy) -> Result<ProbeURL> {
    return common::Fail("parse " + quotedURL(pURL) + ": " + pWhy);
  };
  for (unsigned char c : pURL)
    if (c < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
  if (pURL.empty()) return fail("empty url");
  ProbeURL aOut;
  if (pURL == "*") return aOut;

  std::string aRest = pURL;
  for (size_t i = 0; i < pURL.size(); i++) {
    char c = pURL[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      for (size_t k = 0; k < i; k++) aOut.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(pURL[k])));
      aRest = pURL.substr(i + 1);
    }
    break;
  }
  aRest = aRest.substr(0, aRest.find('?'));

  if (aRest.empty() || aRest[0] != '/') {
    // "scheme:opaque" has neither host nor path to check.
    if (!aOut.scheme.empty()) return aOut;
    return fail("invalid URI for request");
  }
  if (!aOut.scheme.empty() && aRest.compare(0, 2, "//") == 0) {
    size_t aSlash = aRest.find('/', 2);
    std::string aAuthority = aRest.substr(2, aSlash == std::string::npos ? std::string::npos : aSlash - 2);
    aRest = aSlash == std::string::npos ? "" : aRest.substr(aSlash);
    if (auto aProblem = parseAuthority(aAuthority, aOut); !aProblem.empty()) return fail(aProblem);
  }
  if (auto aProblem = unescapeProblem(aRest, false); !aProblem.empty()) return fail(aProblem);
  return aOut;
}

Result<ProbeURL> CheckProbeURL(const std::string& pURL) {
  if (pURL.size() > 128) return common::Fail("probeURL is too long");
  auto aParsed = ParseRequestURI(pURL);
  if (!aParsed) return common::Fail("probeURL is invalid: " + aParsed.error().text());
  if (aParsed->scheme != "https") return common::Fail("probeURL scheme is not https");
  return aParsed;
}

}  // namespace device
