// Apple's authorization key files (AuthKey_<key ID>.p8), as App Attest and
// DeviceCheck both take them.
#pragma once

#include <string>

#include "common/error.h"

namespace appattest {

struct AuthKey {
  std::string KeyID;       // from the file name
  std::string PrivateKey;  // standard base64 of the whole file as read
};

// The key ID of a path named AuthKey_<key ID>.p8; fails with
// "filename <path> not in expected format" for any other name.
common::Result<std::string> AuthKeyID(const std::string& pPath);

// Checks the name, reads the file and checks that its first PEM block holds a
// PKCS#8 private key. The key is only checked: what is sent is the file itself.
common::Result<AuthKey> ReadAuthKeyFile(const std::string& pPath);

}  // namespace appattest
