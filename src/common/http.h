// The request layer: the only code that talks HTTP to the service.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/management_token.h"
#include "tolvane_version.h"

namespace common {

// Result triple: status, whole reply body, local error.
struct HTTPResponse {
  long status = 0;
  std::string body;
  Error error;
};

using Body = std::optional<std::string>;  // nullopt: no body
using Headers = std::map<std::string, std::string>;

HTTPResponse PerformRawHTTPRequest(const std::string& pVerb, const std::string& pURL, const Body& pBody);
HTTPResponse PerformHTTPRequest(const ManagementToken& pToken, const std::string& pPPAT, bool pInhibitStatusInfo,
                                const std::string& pVerb, const std::string& pPath, const Headers* pHeaders,
                                const Body& pBody);
HTTPResponse DoHTTPRequestWithHeaders(const ManagementToken& pToken, const std::string& pVerb,
                                      bool pInhibitStatusInfo, const std::string& pPath, const Headers* pHeaders,
                                      const Body& pBody);
// The usual call of a command: status lines shown, no extra headers.
inline HTTPResponse DoHTTPRequest(const ManagementToken& pToken, const std::string& pVerb, const std::string& pPath,
                                  const Body& pBody = std::nullopt) {
  return DoHTTPRequestWithHeaders(pToken, pVerb, false, pPath, nullptr, pBody);
}

std::string GetResponseErrorMessage(const std::string& pBody);

// Standard reason phrase of a status code ("" when it has none).
std::string ReasonPhrase(long pStatus);

// The reply check: a local error unchanged; an accepted status is success;
// otherwise "error: <Message>" or "error: <reason>, while <activity>".
Error CheckReply(const HTTPResponse& pResponse, const std::string& pActivity, std::vector<long> pAccepted = {200});

// The reply check of reads that report the reason phrase only: a local error
// unchanged; an accepted status is success; otherwise
// "error: <reason>, while <activity>", whatever the reply's "Message".
Error CheckStatus(const HTTPResponse& pResponse, const std::string& pActivity, std::vector<long> pAccepted = {200});

// "Content-type" -> "Content-Type".
std::string CanonicalHeaderName(const std::string& pName);

// Every request ends when connecting (TCP and TLS together) takes longer than
// ConnectSeconds, or when under one byte a second moves for StallSeconds; a
// slow transfer that keeps moving is never cut. A silent service thus ends a
// command within ConnectSeconds + StallSeconds.
struct RequestLimits {
  long ConnectSeconds;
  long StallSeconds;
};
inline constexpr RequestLimits sDefaultRequestLimits{30, 60};
inline constexpr const char* sConnectTimeoutVariable = "TOLVANE_HTTP_CONNECT_TIMEOUT";
inline constexpr const char* sStallTimeVariable = "TOLVANE_HTTP_LOW_SPEED_TIME";
// The defaults, each replaced by its variable when that holds a whole number
// of seconds above zero.
RequestLimits CurrentRequestLimits();

// Counts downloaded bytes and shows the running total.
struct ProgressCounter {
  long long TotalBytes = 0;
  size_t Write(const char* pData, size_t pLen);
};

// A seam for unit tests: when set, requests go here instead of the network.
struct WireRequest {
  std::string verb;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  Body body;
};
using Transport = std::function<HTTPResponse(const WireRequest&)>;
void SetTransportForTest(Transport pTransport);

}  // namespace common
