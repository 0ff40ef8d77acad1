// JSON text in the form the tool writes: keys as inserted (records in their
// field order, maps sorted), "<", ">" and "&" escaped.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "common/error.h"

namespace common {

using ojson = nlohmann::ordered_json;

// Compact (pIndent < 0) or indented by pIndent spaces.
std::string EncodeJSON(const ojson& pValue, int pIndent = -1);
std::string EncodeJSON(const nlohmann::json& pValue, int pIndent = -1);

// The compact JSON of a record to send, or "cannot marshal <pWhat>" when it
// cannot be written: text that is not UTF-8 is refused when pBadText is
// strict, and replaced by U+FFFD when it is replace.
Result<std::string> Marshal(const ojson& pValue, const std::string& pWhat,
                            nlohmann::json::error_handler_t pBadText = nlohmann::json::error_handler_t::strict);

// Parses JSON text; a syntax error gives pMessageOnError when given, else the
// parser's own message.
Result<nlohmann::json> ParseJSON(std::string_view pText);

}  // namespace common
