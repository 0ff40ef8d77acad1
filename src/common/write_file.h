// Writing a whole file in place: created or truncated, never replaced.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

// Creates pPath with pMode (less the umask) or truncates it, then writes
// pData. File-system errors read "<op> <path>: <reason>". A failure part way
// leaves what was written.
Error WriteFile(const std::string& pPath, std::string_view pData, unsigned pMode);

}  // namespace common
