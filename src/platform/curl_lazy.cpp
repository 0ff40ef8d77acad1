// libcurl, loaded on first use. Loading it and the libraries it pulls in
// costs more than everything else at start-up, and most runs that print help
// or work on local files never make a request. These definitions stand in for
// the library's own and forward to it; a libcurl that is missing, too old or
// short of a function ends the run with one line naming it.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

struct Api {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  void (*free)(void*);
  struct curl_slist* (*slist_append)(struct curl_slist*, const char*);
  void (*slist_free_all)(struct curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLU* (*url_dup)(CURLU*);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  const char* (*url_strerror)(CURLUcode);
  char* (*easy_escape)(CURL*, const char*, int);
  char* (*easy_unescape)(CURL*, const char*, int, int*);
};

constexpr const char* sLibrary = "libcurl.so.4";
// CURLOPT_PROTOCOLS_STR came with 7.85.0.
constexpr unsigned sLeastVersion = 0x075500;

// A libcurl that cannot serve the tool ends the run with one line, before any
// request is half made.
[[noreturn]] void unusable(const std::string& pWhy) {
  // What the run printed so far comes first.
  std::cout.flush();
  std::fprintf(stderr, "tolvane: %s\n", pWhy.c_str());
  std::exit(1);
}

template <class F>
void bind(void* pLib, const char* pName, F& pFunction) {
  pFunction = reinterpret_cast<F>(dlsym(pLib, pName));
  if (!pFunction)
    unusable(std::string(sLibrary) + " has no " + pName + ": libcurl 7.85.0 or later is needed");
}

const Api* api() {
  static const Api* sApi = []() -> const Api* {
    void* aLib = dlopen(sLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!aLib) {
      const char* aWhy = dlerror();
      unusable(std::string("cannot load libcurl: ") + (aWhy ? aWhy : sLibrary));
    }
    static Api a;
    curl_version_info_data* (*aVersionInfo)(CURLversion) = nullptr;
    bind(aLib, "curl_version_info", aVersionInfo);
    const curl_version_info_data* aInfo = aVersionInfo(CURLVERSION_NOW);
    if (!aInfo || aInfo->version_num < sLeastVersion)
      unusable(std::string("libcurl ") + (aInfo && aInfo->version ? aInfo->version : "of unknown version") +
               " is too old: 7.85.0 or later is needed");
    bind(aLib, "curl_global_init", a.global_init);
    bind(aLib, "curl_easy_init", a.easy_init);
    bind(aLib, "curl_easy_cleanup", a.easy_cleanup);
    bind(aLib, "curl_easy_reset", a.easy_reset);
    bind(aLib, "curl_easy_setopt", a.easy_setopt);
    bind(aLib, "curl_easy_perform", a.easy_perform);
    bind(aLib, "curl_easy_getinfo", a.easy_getinfo);
    bind(aLib, "curl_easy_strerror", a.easy_strerror);
    bind(aLib, "curl_free", a.free);
    bind(aLib, "curl_slist_append", a.slist_append);
    bind(aLib, "curl_slist_free_all", a.slist_free_all);
    bind(aLib, "curl_url", a.url);
    bind(aLib, "curl_url_cleanup", a.url_cleanup);
    bind(aLib, "curl_url_dup", a.url_dup);
    bind(aLib, "curl_url_get", a.url_get);
    bind(aLib, "curl_url_set", a.url_set);
    bind(aLib, "curl_url_strerror", a.url_strerror);
    bind(aLib, "curl_easy_escape", a.easy_escape);
    bind(aLib, "curl_easy_unescape", a.easy_unescape);
    return &a;
  }();
  return sApi;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long pFlags) { return api()->global_init(pFlags); }
CURL* curl_easy_init() { return api()->easy_init(); }
void curl_easy_cleanup(CURL* h) {
  if (h) api()->easy_cleanup(h);
}
void curl_easy_reset(CURL* h) {
  if (h) api()->easy_reset(h);
}

// Each option takes one argument whose type its number gives.
CURLcode curl_easy_setopt(CURL* h, CURLoption pOption, ...) {
  va_list ap;
  va_start(ap, pOption);
  CURLcode r;
  if (pOption < CURLOPTTYPE_OBJECTPOINT) r = api()->easy_setopt(h, pOption, va_arg(ap, long));
  else if (pOption < CURLOPTTYPE_FUNCTIONPOINT) r = api()->easy_setopt(h, pOption, va_arg(ap, void*));
  else if (pOption < CURLOPTTYPE_OFF_T) r = api()->easy_setopt(h, pOption, va_arg(ap, void (*)()));
  else if (pOption < CURLOPTTYPE_BLOB) r = api()->easy_setopt(h, pOption, va_arg(ap, curl_off_t));
  else r = api()->easy_setopt(h, pOption, va_arg(ap, void*));
  va_end(ap);
  return r;
}

CURLcode curl_easy_perform(CURL* h) { return api()->easy_perform(h); }

CURLcode curl_easy_getinfo(CURL* h, CURLINFO pInfo, ...) {
  va_list ap;
  va_start(ap, pInfo);
  CURLcode r = api()->easy_getinfo(h, pInfo, va_arg(ap, void*));
  va_end(ap);
  return r;
}

const char* curl_easy_strerror(CURLcode c) { return api()->easy_strerror(c); }
void curl_free(void* p) { api()->free(p); }
struct curl_slist* curl_slist_append(struct curl_slist* l, const char* s) { return api()->slist_append(l, s); }
void curl_slist_free_all(struct curl_slist* l) { api()->slist_free_all(l); }
CURLU* curl_url() { return api()->url(); }
void curl_url_cleanup(CURLU* u) {
  if (u) api()->url_cleanup(u);
}
CURLU* curl_url_dup(CURLU* u) { return u ? api()->url_dup(u) : nullptr; }
CURLUcode curl_url_get(CURLU* u, CURLUPart p, char** out, unsigned int f) {
  return u ? api()->url_get(u, p, out, f) : CURLUE_BAD_HANDLE;
}
CURLUcode curl_url_set(CURLU* u, CURLUPart p, const char* in, unsigned int f) {
  return u ? api()->url_set(u, p, in, f) : CURLUE_BAD_HANDLE;
}
const char* curl_url_strerror(CURLUcode c) { return api()->url_strerror(c); }
char* curl_easy_escape(CURL* h, const char* s, int n) { return api()->easy_escape(h, s, n); }
char* curl_easy_unescape(CURL* h, const char* s, int n, int* out) { return api()->easy_unescape(h, s, n, out); }

}  // extern "C"
