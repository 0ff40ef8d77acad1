// Reading the certificate out of a PKCS#12 file that holds one key pair.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// The DER bytes of the certificate of a PKCS#12 file holding exactly one
// private key and one certificate, opened with pPassword (UTF-8; empty is
// tried in both of the forms tools write it). When the data is not PKCS#12
// at all, the error text contains "error reading".
Result<std::string> ReadPKCS12Certificate(std::string_view pData, std::string_view pPassword);

}  // namespace platform
