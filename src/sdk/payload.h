// The base64 member of a download reply ({"libraryPackage": "..."}), decoded
// in the reply's own buffer so a large library is never held twice.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace sdk {

// Decodes the string member pKey of the JSON object in pBody as standard
// base64. pBody is consumed: the bytes are decoded into its buffer. A missing
// or null member decodes as no bytes.
common::Result<std::string> DecodeBase64Member(std::string pBody, std::string_view pKey);

}  // namespace sdk
