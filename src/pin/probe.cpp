/*
 * Sends one GET with libcurl and reports the status code, the redirect target and any transport
 * failure, without keeping the body. ProbeGET sets up a fresh easy handle on each call: redirects
 * are not followed, the transfer stops after 3000 ms, protocols are limited through
 * platform::AllowOnlyHTTP, and the tool's trust sources are applied. The header list is freed
 * after the transfer. URLHostname and URLScheme are thin wrappers over platform::URL::Parse for
 * inspecting a URL.
 */
#include "pin/probe.h"

#include <curl/curl.h>

#include <memory>

#include "platform/curl_protocols.h"
#include "platform/proxy_credentials.h"
#include "platform/trust_store.h"
#include "platform/url.h"

namespace pin {
namespace {

// libcurl treats any return value other than pSize * pCount as a write error, so returning the
// full count discards the body and lets the transfer succeed.
size_t dropBody(char*, size_t pSize, size_t pCount, void*) { return pSize * pCount; }

// Only these statuses fill redirectURL; any other status leaves it empty, even when the reply
// carries a Location header.
bool isRedirect(long pStatus) {
  return pStatus == 301 || pStatus == 302 || pStatus == 303 || pStatus == 307 || pStatus == 308;
}

}  // namespace

ProbeReply ProbeGET(const std::string& pURL, const std::vector<std::string>& pHeaders) {
  ProbeReply aReply;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) {
    aReply.error = common::Fail("cannot create HTTP client");
    return aReply;
  }
  // libcurl writes a readable failure reason here, and CurlErrorText combines it with rc when
  // perform fails.
  char aErrBuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, aErrBuf);
  curl_easy_setopt(h.get(), CURLOPT_URL, pURL.c_str());
  curl_easy_setopt(h.get(), CURLOPT_HTTPGET, 1L);
  // The first answer's status and target are reported instead of those of the final hop.
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, 3000L);
  // Keeps libcurl from using signals to enforce the timeout, which matters when other threads are
  // running.
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  platform::AllowOnlyHTTP(h.get(), false);
  // The same trust store as the TLS connections of this tool.
  platform::ApplyTrustSources(h.get());
  struct curl_slist* aList = nullptr;
  for (const auto& l : pHeaders) aList = curl_slist_append(aList, l.c_str());
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, aList);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, dropBody);

  CURLcode rc = curl_easy_perform(h.get());
  // The list must outlive curl_easy_perform, so it is freed only after the transfer. An empty
  // pHeaders leaves aList null, which means no custom headers.
  curl_slist_free_all(aList);
  if (rc != CURLE_OK) {
    aReply.error = common::Fail(platform::CurlErrorText(aErrBuf, rc));
    return aReply;
  }
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &aReply.status);
  char* aTarget = nullptr;
  // CURLINFO_REDIRECT_URL can give null when there is no usable Location, and the null check
  // leaves redirectURL empty in that case.
  if (isRedirect(aReply.status) && curl_easy_getinfo(h.get(), CURLINFO_REDIRECT_URL, &aTarget) == CURLE_OK &&
      aTarget)
    aReply.redirectURL = aTarget;
  return aReply;
}

std::string URLHostname(const std::string& pURL) {
  auto aURL = platform::URL::Parse(pURL);
  // A URL that does not parse and a parsed URL without a host both give "".
  return aURL ? aURL->HostName().value_or("") : "";
}

common::Result<std::string> URLScheme(const std::string& pURL) {
  auto aURL = platform::URL::Parse(pURL);
  if (!aURL) return aURL.error();
  auto aScheme = aURL->Scheme();
  if (!aScheme) return common::Fail("No scheme part in the URL");
  return *aScheme;
}

}  // namespace pin
