// Registering the app that a device last ran, from the information it captured.
#pragma once

#include <string>

#include "common/error.h"
#include "common/management_token.h"

namespace registration {

common::Error RegisterAppFromDevice(const common::ManagementToken& pToken, const std::string& pDeviceID,
                                    const std::string& pExpireAfter, bool pPlaySigned);

}  // namespace registration
