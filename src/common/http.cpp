/*
 * Sends HTTP requests through one shared libcurl handle, or through a test transport when one is
 * set, and turns the outcome into an HTTPResponse whose error or status callers check with
 * CheckReply or CheckStatus. DoHTTPRequestWithHeaders loads the configuration, builds a PPAT when
 * the token appears in the password protection map, and calls PerformHTTPRequest. That adds the
 * authorization and version headers, calls send, and prints a line for some statuses. send checks
 * the method and URL, sets up the handle, collects the body with optional progress, and maps a
 * failed transfer to status 0 or 400 with a message.
 */
#include "common/http.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/configuration.h"
#include "common/json.h"
#include "common/output.h"
#include "common/protected_token.h"
#include "common/reply.h"
#include "platform/curl_protocols.h"
#include "platform/prefault.h"
#include "platform/proxy_credentials.h"
#include "platform/trust_store.h"

namespace common {
namespace {

// When set, send hands each checked request to this function instead of libcurl.
Transport gTransport;

// One handle for the whole run, so requests share the TLS connection.
CURL* sharedHandle() {
  // The static initializer runs once, so curl_global_init precedes the first handle; a failed
  // curl_easy_init leaves null, which send reports on every call.
  static CURL* sHandle = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return curl_easy_init();
  }();
  return sHandle;
}

// Progress is reported per this much of the body rather than per TLS record,
// so a large download prints a few hundred lines instead of thousands.
constexpr size_t sProgressChunk = 512 * 1024;
// Bodies reserved at 1 MiB (1048576 bytes) or more get their pages touched ahead of the writes.
constexpr size_t sPrefaultFrom = 1 << 20;

struct BodySink {
  std::string* body;
  ProgressCounter* progress;
  CURL* handle;
  size_t unreported = 0;  // bytes at the body's end not yet given to progress
  std::thread prefaulter;  // joined before the body is used or freed

  // Hands the unreported tail of the body to progress and clears the count; without a progress
  // counter the count is just dropped.
  void reportRest() {
    if (progress && unreported > 0) progress->Write(body->data() + body->size() - unreported, unreported);
    unreported = 0;
  }
};

// A large body would otherwise take one page fault per page as it is filled;
// its pages are asked for while the download waits on the network.
void prefault(std::string& pBody, std::thread& pHelper) {
  if (pBody.capacity() >= sPrefaultFrom) pHelper = platform::PrefaultForWriting(pBody.data(), pBody.capacity());
}

size_t collectBody(char* pData, size_t pSize, size_t pCount, void* pUser) {
  auto* aSink = static_cast<BodySink*>(pUser);
  size_t n = pSize * pCount;
  // Checked only when the first chunk arrives; libcurl gives the length from the response header,
  // or -1 when none was announced.
  if (aSink->body->empty()) {
    // Large downloads would otherwise be copied at every doubling.
    curl_off_t aLength = -1;
    // Lengths unknown, zero or above 4 GiB leave the string to grow as chunks are appended.
    if (curl_easy_getinfo(aSink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &aLength) == CURLE_OK && aLength > 0 &&
        aLength <= (curl_off_t)4 << 30) {
      aSink->body->reserve((size_t)aLength);
      prefault(*aSink->body, aSink->prefaulter);
    }
  }
  aSink->body->append(pData, n);
  aSink->unreported += n;
  // Example: 16 KiB chunks add up to 512 KiB after 32 callbacks, and only then does the counter
  // print.
  if (aSink->unreported >= sProgressChunk) aSink->reportRest();
  // Returning anything but n makes libcurl abort the transfer with a write error.
  return n;
}

// Keeps the first character and lowercases the rest, so "DELETE" becomes "Delete" in the failure
// message.
std::string titleCaseVerb(const std::string& pVerb) {
  std::string aName = pVerb;
  for (size_t i = 1; i < aName.size(); i++) aName[i] = (char)std::tolower((unsigned char)aName[i]);
  return aName;
}

// Reads a whole number of seconds from the environment; unset, empty, non-numeric, trailing text
// such as "90s", zero, negative or over 86400 all give pDefault.
long secondsFrom(const char* pVariable, long pDefault) {
  const char* aText = std::getenv(pVariable);
  if (!aText || !*aText) return pDefault;
  char* aEnd = nullptr;
  errno = 0;
  long aValue = std::strtol(aText, &aEnd, 10);
  if (errno != 0 || *aEnd != 0 || aValue <= 0 || aValue > 24 * 3600) return pDefault;
  return aValue;
}

// The one line for a request that ran out of time.
std::string timeoutText(CURL* pHandle, const std::string& pURL, const RequestLimits& pLimits) {
  curl_off_t aConnected = 0, aSecured = 0;
  curl_easy_getinfo(pHandle, CURLINFO_CONNECT_TIME_T, &aConnected);
  curl_easy_getinfo(pHandle, CURLINFO_APPCONNECT_TIME_T, &aSecured);
  auto seconds = [](long n) { return std::to_string(n) + (n == 1 ? " second" : " seconds"); };
  // Connecting covers the TLS handshake: for https the connection is there
  // only once that is done.
  bool aHTTPS = pURL.rfind("https:", 0) == 0;
  // A zero time means that stage never finished, so the failure is put down to connecting;
  // otherwise the stall limit was hit.
  if ((aHTTPS ? aSecured : aConnected) == 0)
    return std::string(aHTTPS ? "no TLS connection" : "no connection") + " within " + seconds(pLimits.ConnectSeconds);
  return "no data received for " + seconds(pLimits.StallSeconds);
}

// Only a chain that leads to no trusted root is the trust store's fault; an
// expired certificate or one for another host is the server's.
bool untrustedChain(CURL* pHandle, CURLcode pCode) {
  if (pCode != CURLE_PEER_FAILED_VERIFICATION) return false;
  long aResult = 0;
  return curl_easy_getinfo(pHandle, CURLINFO_SSL_VERIFYRESULT, &aResult) == CURLE_OK &&
         platform::IsUntrustedChain(aResult);
}

// A method must be a non-empty token with no control, space, non-ASCII or separator characters, so
// "GET X" is refused.
bool validVerb(const std::string& pVerb) {
  if (pVerb.empty()) return false;
  for (unsigned char c : pVerb)
    if (c <= ' ' || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  return true;
}

// A request the HTTP layer would refuse before sending: a bad method or URL.
Error checkRequest(const std::string& pVerb, const std::string& pURL) {
  if (!validVerb(pVerb)) return Fail("net/http: invalid method \"" + pVerb + "\"");
  // Only the URL's syntax is checked, by parsing it into a throwaway handle.
  CURLU* aURL = curl_url();
  CURLUcode rc = curl_url_set(aURL, CURLUPART_URL, pURL.c_str(), 0);
  curl_url_cleanup(aURL);
  if (rc != CURLUE_OK) return Fail("parse \"" + pURL + "\": " + curl_url_strerror(rc));
  return {};
}

// Everything but the body sink: the URL, redirects, protocols, trust, the
// limits, the method and body, and the headers (the list is the caller's to
// free after the transfer).
struct curl_slist* setUpHandle(CURL* h, const std::string& pVerb, const std::string& pURL,
                               const std::vector<std::pair<std::string, std::string>>& pHeaders, const Body& pBody,
                               const RequestLimits& pLimits, char* pErrBuf) {
  // The reset clears every option left by the previous request on the shared handle, including the
  // write callback, which send sets again after this.
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, pErrBuf);
  curl_easy_setopt(h, CURLOPT_URL, pURL.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // NOSIGNAL keeps libcurl from using signals for its timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  platform::AllowOnlyHTTP(h, true);
  platform::ApplyTrustSources(h);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, pLimits.ConnectSeconds * 1000L);
  // Fewer than 1 byte per second for StallSeconds aborts the transfer as a timeout, the case
  // timeoutText reports as no data received.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, pLimits.StallSeconds);

  // Plain GET without a body uses libcurl's GET; any other method, or a GET with a body, is sent
  // as a custom method with the body's bytes, so DELETE without a body sends zero-length fields.
  if (pVerb == "GET" && !pBody) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, pVerb.c_str());
    if (pBody || pVerb != "GET") {
      // curl reads the body during perform: it must outlive this call.
      static const char sEmpty[] = "";
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)(pBody ? pBody->size() : 0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, pBody ? pBody->data() : sEmpty);
    }
  }
  struct curl_slist* aList = nullptr;
  for (const auto& [aName, aValue] : pHeaders) aList = curl_slist_append(aList, (aName + ": " + aValue).c_str());
  // Empty Expect and Accept entries stop libcurl adding its own values for these headers.
  aList = curl_slist_append(aList, "Expect:");
  aList = curl_slist_append(aList, "Accept:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, aList);
  return aList;
}

// A failed transfer as the callers see it: a body cut short after the status
// keeps status 0 and libcurl's text; anything else is status 400 with the
// method and URL, or the trust-store message for a chain that leads to no
// trusted root.
void translateFailure(HTTPResponse& pResponse, CURL* h, CURLcode rc, long pStatus, const std::string& pVerb,
                      const std::string& pURL, const RequestLimits& pLimits, const char* pErrBuf,
                      const std::string& pNameForTrustError) {
  const std::string aText =
      rc == CURLE_OPERATION_TIMEDOUT ? timeoutText(h, pURL, pLimits) : platform::CurlErrorText(pErrBuf, rc);
  // The partial body is dropped in both branches.
  pResponse.body.clear();
  // Only transfers that got a status and then failed while reading, writing or decoding the body
  // take this branch.
  if (pStatus > 0 && (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_WRITE_ERROR ||
                      rc == CURLE_BAD_CONTENT_ENCODING)) {
    pResponse.status = 0;
    pResponse.error = Fail(aText);
    return;
  }
  pResponse.status = 400;
  if (untrustedChain(h, rc))
    pResponse.error = Fail(
        "your OS certificate trust store may be out of date or a TLS intercepting firewall may be present, "
        "while contacting " +
        pNameForTrustError + ", error: " + aText);
  else
    pResponse.error = Fail(titleCaseVerb(pVerb) + " \"" + pURL + "\": " + aText);
}

// Sends one request. pNameForTrustError is the URL named when the server's
// chain is not trusted.
HTTPResponse send(const std::string& pVerb, const std::string& pURL,
                  const std::vector<std::pair<std::string, std::string>>& pHeaders, const Body& pBody,
                  bool pProgress, const std::string& pNameForTrustError) {
  HTTPResponse aResponse;
  // A bad method or URL fails as status 400 before any handle or transport is touched.
  if (auto e = checkRequest(pVerb, pURL)) {
    aResponse.status = 400;
    aResponse.error = e;
    return aResponse;
  }
  if (gTransport) {
    WireRequest aRequest{pVerb, pURL, pHeaders, pBody};
    aResponse = gTransport(aRequest);
    // The test transport's body goes to progress in one write, then the progress line is blanked
    // with spaces.
    if (pProgress && aResponse.error.ok()) {
      ProgressCounter aCounter;
      aCounter.Write(aResponse.body.data(), aResponse.body.size());
      Out() << "\r                    \r" << std::flush;
    }
    return aResponse;
  }

  CURL* h = sharedHandle();
  if (!h) {
    aResponse.status = 400;
    aResponse.error = Fail("cannot start the HTTPS client: " + std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
    return aResponse;
  }
  // libcurl writes its error text here during perform, so the buffer must live until
  // translateFailure has read it.
  char aErrBuf[CURL_ERROR_SIZE] = {0};
  const RequestLimits aLimits = CurrentRequestLimits();
  struct curl_slist* aList = setUpHandle(h, pVerb, pURL, pHeaders, pBody, aLimits, aErrBuf);

  ProgressCounter aCounter;
  BodySink aSink{&aResponse.body, pProgress ? &aCounter : nullptr, h, 0, {}};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &aSink);

  CURLcode rc = curl_easy_perform(h);
  // Joined even when perform failed, since the prefault may have started with the first chunk.
  if (aSink.prefaulter.joinable()) aSink.prefaulter.join();
  curl_slist_free_all(aList);
  // Reports the tail below one chunk, so the total shown covers the whole body.
  aSink.reportRest();
  if (pProgress) Out() << "\r                    \r" << std::flush;
  // Status stays 0 when no response line arrived, which sends translateFailure to its status 400
  // branch.
  long aStatus = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &aStatus);
  if (rc != CURLE_OK) {
    translateFailure(aResponse, h, rc, aStatus, pVerb, pURL, aLimits, aErrBuf, pNameForTrustError);
    return aResponse;
  }
  aResponse.status = aStatus;
  return aResponse;
}

}  // namespace

void SetTransportForTest(Transport pTransport) { gTransport = std::move(pTransport); }

RequestLimits CurrentRequestLimits() {
  return {secondsFrom(sConnectTimeoutVariable, sDefaultRequestLimits.ConnectSeconds),
          secondsFrom(sStallTimeVariable, sDefaultRequestLimits.StallSeconds)};
}

size_t ProgressCounter::Write(const char* pData, size_t pLen) {
  TotalBytes += (long long)pLen;
  // Integer division truncates, so 1023 bytes shows as 0KB; the carriage return rewrites the same
  // line each time.
  Out() << "\rDownloaded " << TotalBytes / 1024 << "KB     " << std::flush;
  return pLen;
}

// Capitalises the first letter and each letter after a hyphen and lowercases the rest, so
// "x-request-ID" becomes "X-Request-Id".
std::string CanonicalHeaderName(const std::string& pName) {
  std::string aOut = pName;
  bool aUpper = true;
  for (char& c : aOut) {
    c = aUpper ? (char)std::toupper((unsigned char)c) : (char)std::tolower((unsigned char)c);
    aUpper = c == '-';
  }
  return aOut;
}

HTTPResponse PerformRawHTTPRequest(const std::string& pVerb, const std::string& pURL, const Body& pBody) {
  std::vector<std::pair<std::string, std::string>> aHeaders = {{"Content-Type", "application/json"},
                                                               {"Tolvane-Cli-Version", sToolVersion}};
  // No token here: the URL itself is the name given when the server's chain is not trusted.
  return send(pVerb, pURL, aHeaders, pBody, false, pURL);
}

HTTPResponse PerformHTTPRequest(const ManagementToken& pToken, const std::string& pPPAT, bool pInhibitStatusInfo,
                                const std::string& pVerb, const std::string& pPath, const Headers* pHeaders,
                                const Body& pBody) {
  // "GET-WITH-PROGRESS" is sent as GET with the download counter shown.
  bool aProgress = pVerb == "GET-WITH-PROGRESS";
  std::string aVerb = aProgress ? "GET" : pVerb;
  // A non-empty PPAT replaces the token string in the bearer header.
  std::vector<std::pair<std::string, std::string>> aHeaders = {
      {"Authorization", "Bearer " + (pPPAT.empty() ? pToken.TokenString : pPPAT)},
      {"Content-Type", "application/json"},
      {"Tolvane-Cli-Version", sToolVersion}};
  // Caller headers go after the defaults, with their names canonicalised.
  if (pHeaders)
    for (const auto& [aName, aValue] : *pHeaders) aHeaders.emplace_back(CanonicalHeaderName(aName), aValue);
  HTTPResponse aResponse = send(aVerb, pToken.URL + pPath, aHeaders, pBody, aProgress, pToken.URL);
  // A transport or setup failure returns without any status line being printed.
  if (aResponse.error) return aResponse;
  if (!pInhibitStatusInfo) {
    switch (aResponse.status) {
      case 401: Println("ERROR: you are not authorized to perform this operation"); break;
      case 403:
        // A 403 with a body prints the body itself; an empty one picks a message by the token's
        // type.
        if (!aResponse.body.empty()) Println("ERROR: " + aResponse.body);
        else if (pToken.IsDelegate || pToken.IsPentest || pToken.IsAutomation)
          Println("ERROR: you have insufficient access privileges (or access may have been revoked or expired)");
        else Println("ERROR: your Tolvane access is revoked or expired");
        break;
      case 426: Println("WARNING: please update your Tolvane tools"); break;
      case 504:
        Println("ERROR: could not contact Tolvane servers, check any firewall rules and if problem persists contact "
                "Tolvane support");
        break;
      default: break;
    }
  }
  return aResponse;
}

HTTPResponse DoHTTPRequestWithHeaders(const ManagementToken& pToken, const std::string& pVerb,
                                      bool pInhibitStatusInfo, const std::string& pPath, const Headers* pHeaders,
                                      const Body& pBody) {
  auto aConfig = LoadConfiguration();
  // A configuration that cannot be loaded is returned as status 0 with its error, before any
  // request.
  if (!aConfig) return HTTPResponse{0, "", aConfig.error()};
  std::string aPPAT;
  auto it = aConfig->PasswordProtectionMap.find(TokenKey(pToken.TokenString));
  if (it != aConfig->PasswordProtectionMap.end()) {
    // The PPAT is built with GET for a progress download, matching the method actually sent.
    auto aBuilt = getPPATForRequest(it->second, pToken, pVerb == "GET-WITH-PROGRESS" ? "GET" : pVerb, pPath, pBody);
    if (!aBuilt) return HTTPResponse{0, "", aBuilt.error()};
    aPPAT = *aBuilt;
  }
  return PerformHTTPRequest(pToken, aPPAT, pInhibitStatusInfo, pVerb, pPath, pHeaders, pBody);
}

// Returns the body's string Message field; an empty body, one that does not decode as a JSON
// object, or a missing or non-string Message gives an empty string.
std::string GetResponseErrorMessage(const std::string& pBody) {
  if (pBody.empty()) return "";
  auto aParsed = DecodeReply(pBody);
  if (!aParsed || !aParsed->is_object()) return "";
  auto it = aParsed->find("Message");
  if (it == aParsed->end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// A transport error is passed on as is, an accepted status gives no error, and otherwise the
// server's Message wins over the reason phrase, so 404 without a Message gives "error: Not Found,
// while <activity>".
Error CheckReply(const HTTPResponse& pResponse, const std::string& pActivity, std::vector<long> pAccepted) {
  if (pResponse.error) return pResponse.error;
  for (long s : pAccepted)
    if (pResponse.status == s) return {};
  std::string aMessage = GetResponseErrorMessage(pResponse.body);
  if (!aMessage.empty()) return Fail("error: " + aMessage);
  return Fail("error: " + ReasonPhrase(pResponse.status) + ", while " + pActivity);
}

// Like CheckReply but never reads the body.
Error CheckStatus(const HTTPResponse& pResponse, const std::string& pActivity, std::vector<long> pAccepted) {
  if (pResponse.error) return pResponse.error;
  for (long s : pAccepted)
    if (pResponse.status == s) return {};
  return Fail("error: " + ReasonPhrase(pResponse.status) + ", while " + pActivity);
}

std::string ReasonPhrase(long pStatus) {
  static const std::map<long, const char*> sPhrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // An unknown status gives an empty phrase, so the check message then reads "error: , while ...".
  auto it = sPhrases.find(pStatus);
  return it == sPhrases.end() ? "" : it->second;
}

}  // namespace common
