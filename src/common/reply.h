// The one decoder of the service's JSON replies. Its errors are one short line
// in one style: "invalid JSON reply: <what> at byte <n>" for text that is not
// JSON, "<record>: expected <kind>, got <kind>" for a value of the wrong shape,
// and "<record>: <member>: expected ..." inside a record. Outside input quoted
// in an error is cut short and has control and non-ASCII bytes escaped.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace common {

// Deepest nesting accepted in a reply.
inline constexpr int sMaxReplyDepth = 256;

// At most pMax bytes of pText, with control bytes, quotes, backslashes and
// non-ASCII bytes written as \xNN and "..." when cut.
std::string Excerpt(std::string_view pText, size_t pMax = 24);

// Parses a whole reply body.
Result<nlohmann::json> DecodeReply(std::string_view pBody);
// Parses a reply body that must hold an object (array) at the top.
Result<nlohmann::json> DecodeReplyObject(std::string_view pBody, std::string_view pRecord);
Result<nlohmann::json> DecodeReplyArray(std::string_view pBody, std::string_view pRecord);

// "an object", "an array", "a string", "a number", "a boolean", "null".
std::string KindOf(const nlohmann::json& pValue);

// Shape checks of a value already parsed: "<what>: expected an object, got ...".
Error ExpectObject(const nlohmann::json& pValue, std::string_view pWhat);
Error ExpectArray(const nlohmann::json& pValue, std::string_view pWhat);

// "<record>: <key>", the key escaped: names a member in errors.
std::string MemberWhat(std::string_view pRecord, std::string_view pKey);

// A value already found (present, not null); pWhat names it in errors.
namespace value {
Error String(const nlohmann::json& pValue, std::string& pOut, std::string_view pWhat);
Error Bool(const nlohmann::json& pValue, bool& pOut, std::string_view pWhat);
Error Int64(const nlohmann::json& pValue, int64_t& pOut, std::string_view pWhat);
// At most pMax; a negative number reads "negative number", or "number out of
// range" with pNegativeOutOfRange.
Error Unsigned(const nlohmann::json& pValue, uint64_t pMax, uint64_t& pOut, std::string_view pWhat,
               bool pNegativeOutOfRange);
Error Double(const nlohmann::json& pValue, double& pOut, std::string_view pWhat);
Error StringList(const nlohmann::json& pValue, std::vector<std::string>& pOut, std::string_view pWhat);
}  // namespace value

// Members of a record. An absent or null member leaves pOut as it is; a member
// of the wrong type fails with "<record>: <key>: expected <kind>, got <kind>".
namespace member {
Error String(const nlohmann::json& pObject, std::string_view pKey, std::string& pOut, std::string_view pRecord);
Error Bool(const nlohmann::json& pObject, std::string_view pKey, bool& pOut, std::string_view pRecord);
Error Int64(const nlohmann::json& pObject, std::string_view pKey, int64_t& pOut, std::string_view pRecord);
Error Double(const nlohmann::json& pObject, std::string_view pKey, double& pOut, std::string_view pRecord);
Error StringList(const nlohmann::json& pObject, std::string_view pKey, std::vector<std::string>& pOut,
                 std::string_view pRecord);
// The member itself when present and not null, else nullptr.
const nlohmann::json* Find(const nlohmann::json& pObject, std::string_view pKey);
}  // namespace member

}  // namespace common
