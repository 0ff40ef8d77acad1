/*
 * Turns OpenSSL's queued errors into one message built from the last code.
 */
#include "platform/openssl_error.h"

#include <openssl/err.h>

namespace platform {

std::string OpenSSLErrorText(const std::string& pFallback) {
  unsigned long aCode = 0, aLast = 0;
  while ((aCode = ERR_get_error()) != 0) aLast = aCode;
  if (aLast == 0) return pFallback;
  // A code with no reason string gets OpenSSL's full formatted text instead.
  if (const char* aReason = ERR_reason_error_string(aLast)) return aReason;
  char aBuf[256];
  ERR_error_string_n(aLast, aBuf, sizeof aBuf);
  return aBuf;
}

}  // namespace platform
