// Whole numbers typed as option values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"

namespace common {

// A whole decimal integer with an optional sign, nothing around it.
std::optional<int64_t> ParseInteger(const std::string& pText);

// pZeroWord ("always", "unlimited") gives 0; anything else must be a positive
// integer, else pUnparsable or pNotPositive.
Result<uint64_t> ParseCount(const std::string& pValue, const char* pZeroWord, const char* pUnparsable,
                            const char* pNotPositive);

}  // namespace common
