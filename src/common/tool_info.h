// The tool version check, the cached support information, whoami and support.
#pragma once

#include <optional>
#include <string>

#include "common/configuration.h"
#include "common/error.h"
#include "common/management_token.h"
#include "common/protected_token.h"

namespace common {

// Number major*1000000 + minor*1000 + patch, or none when the text does not read.
std::optional<long long> ParseToolVersion(const std::string& pText);
Error checkToolVersion(const ToolVersion& pVersion);
Error updateCachedSupportInfo(Configuration& pConfig, const ManagementToken& pToken);
Error showWho(const ManagementToken& pToken);
Error showSupport(const ManagementToken& pToken);

}  // namespace common
