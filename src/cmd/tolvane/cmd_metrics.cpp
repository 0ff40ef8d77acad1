/*
 * Implements the metrics subcommand, which asks the server for a metrics link and opens it with
 * the platform's URL opener as a detached process. An optional -url dashboard link goes to
 * cmdMetricsCheckOverrideURL first. That function cuts it down to scheme, host, path, the from/to
 * parameters and fragment, then encodes it with Base64RawURL. The result is appended as a url
 * query parameter to the usage path passed to monitoring::GetMetricsLink.
 */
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
#include "platform/url.h"

namespace cmd {
namespace {

#if defined(_WIN32)
// On Windows this opener also needs the FileProtocolHandler entry argument, added where the
// process is started.
constexpr const char* sURLOpener = "rundll32.exe";
#elif defined(__APPLE__)
constexpr const char* sURLOpener = "open";
#else
constexpr const char* sURLOpener = "xdg-open";
#endif

// A dashboard link shared from the metrics graphs, cut down to its time range
// and made safe for a query value.
common::Result<std::string> cmdMetricsCheckOverrideURL(const std::string& pText) {
  platform::URLOptions aOptions;
  aOptions.allowSpaces = true;
  platform::URLFault aFault = platform::URLFault::None;
  auto aURL = platform::URL::Parse(pText, aOptions, &aFault);
  // NoScheme and NoHost faults fall through so the next check reports them with the full-URL
  // message.
  if (!aURL && aFault != platform::URLFault::NoScheme && aFault != platform::URLFault::NoHost)
    return common::Fail("failed to parse URL: " + pText + ": " + aURL.error().text());
  if (!aURL || aURL->Scheme().value_or("").empty() || aURL->Host().value_or("").empty())
    return common::Fail("failed to parse url, only full URLs are acceptable: " + pText);
  // Only paths beginning /d/ pass; e.g. /d/abc/x is kept, /explore fails.
  if (aURL->Path().value_or("").compare(0, 3, "/d/") != 0)
    return common::Fail("failed url parsing, only dashboard paths are permitted: " + pText);

  // std::map orders keys, so from is always emitted before to regardless of input order.
  std::map<std::string, std::string> aKept;  // ascending keys
  const std::string q = aURL->Query().value_or("");
  size_t aStart = 0;
  // Splits on &, drops empty pairs, pairs containing ; and undecodable ones, and keeps only the
  // first from and first to. E.g. to=now&from=now-6h&from=x yields from=now-6h&to=now.
  while (aStart <= q.size() && !q.empty()) {
    size_t aEnd = q.find('&', aStart);
    if (aEnd == std::string::npos) aEnd = q.size();
    std::string aPair = q.substr(aStart, aEnd - aStart);
    aStart = aEnd + 1;
    if (aPair.empty() || aPair.find(';') != std::string::npos) continue;
    size_t aEq = aPair.find('=');
    auto aKey = platform::PercentDecode(aPair.substr(0, aEq), true);
    auto aValue = platform::PercentDecode(aEq == std::string::npos ? "" : aPair.substr(aEq + 1), true);
    if (!aKey || !aValue) continue;
    if ((*aKey == "from" || *aKey == "to") && !aKept.count(*aKey)) aKept[*aKey] = *aValue;
  }
  std::string aQuery;
  for (const auto& [k, v] : aKept) {
    // A parameter kept with an empty value, such as from=, is left out of the rebuilt query.
    if (v.empty()) continue;
    if (!aQuery.empty()) aQuery += '&';
    aQuery += platform::PercentEncode(k, true) + "=" + platform::PercentEncode(v, true);
  }
  // The link forwarded is the one checked, as libcurl writes it.
  std::string aResult = aURL->TextBeforeQuery();
  if (!aQuery.empty()) aResult += "?" + aQuery;
  if (auto aFragment = aURL->Fragment()) aResult += "#" + *aFragment;
  return platform::Base64RawURL(aResult);
}

struct Options {
  common::FlagSet& flags;
  common::SingleString* url = flags.Single(
      "url", "if provided, the url specifies the target metrics URL to open (paste a link shared from Grafana)");
};

common::Error cmdMetrics(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                         common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  // Positional arguments are not accepted; the usage is printed to the error stream.
  if (!aFlags.Args().empty()) {
    common::Err() << "no further command line arguments are accepted\n";
    aFlags.PrintUsage();
    return {};
  }

  std::string aPath = "/metrics/usage/";
  if (o.url->given()) {
    auto aTarget = cmdMetricsCheckOverrideURL(o.url->value());
    if (!aTarget) return aTarget.error();
    // The encoded target rides as a single url query value on the usage path.
    aPath += "?url=" + *aTarget;
  }
  auto aLink = monitoring::GetMetricsLink(pToken, aPath);
  if (!aLink) return aLink.error();
  common::Println("opening " + *aLink);
  // Flushed so the opening line is written before the detached process starts.
  common::Out() << std::flush;
#if defined(_WIN32)
  return platform::StartDetached(sURLOpener, {"url.dll,FileProtocolHandler", *aLink});
#else
  return platform::StartDetached(sURLOpener, {*aLink});
#endif
}

}  // namespace

extern const Command sMetricsCommand = {
    .word = "metrics",
    .description = "navigate to the Tolvane metrics graphs (live Tolvane activity metrics)",
    .declare = DeclareOptions<Options>,
    .run = cmdMetrics,
};

}  // namespace cmd
