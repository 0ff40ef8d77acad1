# What the libraries found offer where their versions differ, for the code:
# generated/tolvane_features.h. Each check only compiles against the headers,
# so it holds for a static build too.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)
cmake_push_check_state(RESET)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# libcurl 7.85 names protocols as text; before it (Debian 11, Ubuntu 22.04)
# only a bit mask, which libcurl 8 deprecates.
set(CMAKE_REQUIRED_LIBRARIES CURL::libcurl)
check_cxx_source_compiles([[
#include <curl/curl.h>
int f(CURL* h) { return curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"); }
]] TV_HAVE_CURLOPT_PROTOCOLS_STR)

# libplist 2.3 reports the format it read through a fourth argument.
set(CMAKE_REQUIRED_LIBRARIES PkgConfig::PLIST)
check_cxx_source_compiles([[
#include <plist/plist.h>
void f(plist_t* p) { plist_from_memory("", 0, p, nullptr); }
]] TV_PLIST_FROM_MEMORY_HAS_FORMAT)

# libzip 1.10 copies entries with zip_source_zip_file (which takes a
# password) and 1.11 deprecates zip_source_zip.
set(CMAKE_REQUIRED_LIBRARIES PkgConfig::LIBZIP)
check_cxx_source_compiles([[
#include <zip.h>
zip_source_t* f(zip_t* a, zip_t* b) { return zip_source_zip_file(a, b, 0, 0, 0, -1, nullptr); }
]] TV_HAVE_ZIP_SOURCE_ZIP_FILE)

cmake_pop_check_state()
configure_file(${CMAKE_CURRENT_LIST_DIR}/features.h.in ${CMAKE_BINARY_DIR}/generated/tolvane_features.h)
