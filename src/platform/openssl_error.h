#pragma once

#include <string>

namespace platform {

// The most useful text OpenSSL has queued (its last reason), or pFallback;
// the queue is emptied.
std::string OpenSSLErrorText(const std::string& pFallback);

}  // namespace platform
