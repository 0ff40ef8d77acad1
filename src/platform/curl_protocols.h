// The protocols a libcurl handle may use, set in the form this libcurl knows.
#pragma once

#include <curl/curl.h>

#include "tolvane_features.h"

namespace platform {

// http and https only, for the request and, with pRedirects, its redirects.
inline void AllowOnlyHTTP(CURL* h, bool pRedirects) {
#if TV_HAVE_CURLOPT_PROTOCOLS_STR
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (pRedirects) curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  if (pRedirects) curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
}

}  // namespace platform
