// Reply checks of the sdk package that report the reason phrase only.
#pragma once

#include <string>

#include "common/http.h"

namespace sdk {

// A local error unchanged; 200 is success; otherwise
// "error: <reason>, while <activity>" (any "Message" in the reply ignored).
inline common::Error CheckStatusOnly(const common::HTTPResponse& pResponse, const std::string& pActivity) {
  if (pResponse.error) return pResponse.error;
  if (pResponse.status == 200) return {};
  return common::Fail("error: " + common::ReasonPhrase(pResponse.status) + ", while " + pActivity);
}

}  // namespace sdk
