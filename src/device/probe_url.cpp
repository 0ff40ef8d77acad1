#include "device/device.h"
#include "platform/escape.h"
#include "platform/url.h"

namespace device {
namespace {

// The URL inside a parse error, quoted with anything unprintable escaped.
std::string quotedURL(const std::string& pText) {
  return platform::QuoteText(pText, {.high = true, .backslashed = "\"\\"});
}

}  // namespace

Result<ProbeURL> ParseRequestURI(const std::string& pURL) {
  ProbeURL aOut;
  // A path alone names neither scheme nor host: the scheme test refuses it.
  if (!pURL.empty() && pURL[0] == '/') return aOut;
  auto aURL = platform::URL::Parse(pURL);
  if (!aURL) return common::Fail("parse " + quotedURL(pURL) + ": " + aURL.error().text());
  aOut.scheme = aURL->Scheme().value_or("");
  aOut.host = aURL->HostName().value_or("");
  aOut.port = aURL->Port().value_or("");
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
