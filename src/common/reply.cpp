/*
 * Turns reply bodies into JSON values and reads typed values out of them, mapping every library
 * exception to one error line. DecodeReply parses with a depth guard, and the Object and Array
 * variants add a top-level shape check. Member readers look a key up with Find and hand the value
 * to the matching value reader, named "<record>: <key>". Outside text quoted in an error, whether
 * body excerpts or keys, goes through escaped.
 */
#include "common/reply.h"

#include <cctype>

#include "platform/escape.h"

namespace common {
namespace {

// Thrown by the depth callback; its own type lets the catch tell it apart from the library's
// exceptions.
struct TooDeep {};

std::string escaped(std::string_view pText, size_t pMax);

std::string atByte(size_t pByte) { return " at byte " + std::to_string(pByte); }

// Rebuilds the error from the exception's message and byte offset instead of passing the library's
// text on. Any offset at or past the end is reported as end of input at the body's size: the empty
// body gives "at byte 0", and "[1, 2, 3, " gives "at byte 10".
std::string parseErrorText(std::string_view pBody, const nlohmann::json::parse_error& e) {
  const std::string aWhat = e.what();
  // The library counts bytes from 1, the last one being the one it stopped at.
  size_t aByte = e.byte == 0 ? 0 : e.byte - 1;
  if (aWhat.find("unexpected end of input") != std::string::npos || aByte >= pBody.size())
    return "unexpected end of input" + atByte(pBody.size());
  if (aWhat.find("UTF-8") != std::string::npos) return "invalid UTF-8" + atByte(aByte);
  if (aWhat.find("control character") != std::string::npos) return "control character in string" + atByte(aByte);
  if (aWhat.find("escape") != std::string::npos || aWhat.find("surrogate") != std::string::npos)
    return "invalid escape in string" + atByte(aByte);
  // Point at the start of the word the lexer gave up in.
  auto isWord = [](char c) { return std::isalnum((unsigned char)c) || c == '.' || c == '+' || c == '-'; };
  // aByte is below pBody.size() here, because larger offsets returned above. For {"a": nope} the
  // offset lands inside nope, the walk back stops at byte 6, and the 8-byte excerpt reads 'nope}'.
  if (isWord(pBody[aByte]))
    while (aByte > 0 && isWord(pBody[aByte - 1])) aByte--;
  return "unexpected " + Excerpt(pBody.substr(aByte), 8) + atByte(aByte);
}

}  // namespace

namespace {
// pMax counts input bytes, so the escaped output can be several times longer. The "..." mark is
// appended after escaping, so it is never escaped itself.
std::string escaped(std::string_view pText, size_t pMax) {
  std::string aOut = platform::EscapeText(pText.substr(0, pMax), {.high = true, .asHex = "\\\"'"});
  if (pText.size() > pMax) aOut += "...";
  return aOut;
}
}  // namespace

std::string Excerpt(std::string_view pText, size_t pMax) {
  // Appended in order: prepending to a temporary trips GCC 12's -Wrestrict at -O3.
  std::string aText = "'";
  return aText.append(escaped(pText, pMax)).append("'");
}

Result<nlohmann::json> DecodeReply(std::string_view pBody) {
  // The parser calls this with the current depth. Once that depth reaches sMaxReplyDepth, any
  // further object or array start throws and ends the parse at once, because returning false would
  // only drop that value. Returning true keeps every value.
  auto aDepthCheck = [](int pDepth, nlohmann::json::parse_event_t pEvent, nlohmann::json&) {
    if (pDepth >= sMaxReplyDepth && (pEvent == nlohmann::json::parse_event_t::object_start ||
                                     pEvent == nlohmann::json::parse_event_t::array_start))
      throw TooDeep{};
    return true;
  };
  try {
    // TooDeep is caught first, then parse_error and out_of_range before their common base, which
    // takes whatever is left.
    return nlohmann::json::parse(pBody, aDepthCheck);
  } catch (const TooDeep&) {
    return Fail("invalid JSON reply: nested deeper than " + std::to_string(sMaxReplyDepth) + " levels");
  } catch (const nlohmann::json::parse_error& e) {
    return Fail("invalid JSON reply: " + parseErrorText(pBody, e));
  } catch (const nlohmann::json::out_of_range&) {
    return Fail("invalid JSON reply: number out of range");
  } catch (const nlohmann::json::exception&) {
    return Fail("invalid JSON reply");
  }
}

// Names a value's type for error text. All three number types read "a number", and any type not
// listed reads "binary data".
std::string KindOf(const nlohmann::json& pValue) {
  switch (pValue.type()) {
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "a number";
    default: return "binary data";
  }
}

namespace {
Error wrongKind(const nlohmann::json& pValue, std::string_view pWhat, std::string_view pExpected) {
  return Fail(std::string(pWhat) + ": expected " + std::string(pExpected) + ", got " + KindOf(pValue));
}
// Keys come from the reply, so they are escaped and cut at 32 bytes before they go into an error.
std::string memberWhat(std::string_view pRecord, std::string_view pKey) {
  return std::string(pRecord) + ": " + escaped(pKey, 32);
}
}  // namespace

Error ExpectObject(const nlohmann::json& pValue, std::string_view pWhat) {
  if (pValue.is_object()) return {};
  return wrongKind(pValue, pWhat, "an object");
}

Error ExpectArray(const nlohmann::json& pValue, std::string_view pWhat) {
  if (pValue.is_array()) return {};
  return wrongKind(pValue, pWhat, "an array");
}

Result<nlohmann::json> DecodeReplyObject(std::string_view pBody, std::string_view pRecord) {
  auto aParsed = DecodeReply(pBody);
  if (!aParsed) return aParsed.error();
  if (auto e = ExpectObject(*aParsed, pRecord)) return e;
  return aParsed;
}

Result<nlohmann::json> DecodeReplyArray(std::string_view pBody, std::string_view pRecord) {
  auto aParsed = DecodeReply(pBody);
  if (!aParsed) return aParsed.error();
  if (auto e = ExpectArray(*aParsed, pRecord)) return e;
  return aParsed;
}

std::string MemberWhat(std::string_view pRecord, std::string_view pKey) { return memberWhat(pRecord, pKey); }

namespace value {

Error String(const nlohmann::json& v, std::string& pOut, std::string_view pWhat) {
  if (!v.is_string()) return wrongKind(v, pWhat, "a string");
  pOut = v.get<std::string>();
  return {};
}

Error Bool(const nlohmann::json& v, bool& pOut, std::string_view pWhat) {
  if (!v.is_boolean()) return wrongKind(v, pWhat, "a boolean");
  pOut = v.get<bool>();
  return {};
}

Error Int64(const nlohmann::json& v, int64_t& pOut, std::string_view pWhat) {
  // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
  // too. This branch must therefore come first to range-check them: 18446744073709551615 fails
  // here.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > (uint64_t)INT64_MAX) return Fail(std::string(pWhat) + ": number out of range");
    pOut = (int64_t)v.get<uint64_t>();
    return {};
  }
  if (v.is_number_integer()) {
    pOut = v.get<int64_t>();
    return {};
  }
  if (v.is_number_float()) return Fail(std::string(pWhat) + ": expected an integer, got a fraction");
  return wrongKind(v, pWhat, "an integer");
}

Error Unsigned(const nlohmann::json& v, uint64_t pMax, uint64_t& pOut, std::string_view pWhat,
               bool pNegativeOutOfRange) {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > pMax) return Fail(std::string(pWhat) + ": number out of range");
    pOut = v.get<uint64_t>();
    return {};
  }
  // Unsigned values returned above, so a value here is stored signed, which for parsed text means
  // it is negative.
  if (v.is_number_integer())
    return Fail(std::string(pWhat) + (pNegativeOutOfRange ? ": number out of range" : ": negative number"));
  if (v.is_number_float()) return Fail(std::string(pWhat) + ": expected an integer, got a fraction");
  return wrongKind(v, pWhat, "an integer");
}

Error Double(const nlohmann::json& v, double& pOut, std::string_view pWhat) {
  if (!v.is_number()) return wrongKind(v, pWhat, "a number");
  pOut = v.get<double>();
  return {};
}

Error StringList(const nlohmann::json& v, std::vector<std::string>& pOut, std::string_view pWhat) {
  if (!v.is_array()) return wrongKind(v, pWhat, "a list of strings");
  // Items are collected in a local list and moved into pOut only when every one is a string, so a
  // failure leaves pOut unchanged. An empty array gives an empty list.
  std::vector<std::string> aList;
  for (const auto& e : v) {
    if (!e.is_string()) return wrongKind(e, std::string(pWhat) + " item", "a string");
    aList.push_back(e.get<std::string>());
  }
  pOut = std::move(aList);
  return {};
}

}  // namespace value

namespace member {

// A non-object gives nullptr, so every member reader succeeds without touching pOut. A null member
// counts as absent.
const nlohmann::json* Find(const nlohmann::json& pObject, std::string_view pKey) {
  if (!pObject.is_object()) return nullptr;
  auto it = pObject.find(pKey);
  if (it == pObject.end() || it->is_null()) return nullptr;
  return &*it;
}

Error String(const nlohmann::json& pObject, std::string_view pKey, std::string& pOut, std::string_view pRecord) {
  const auto* v = Find(pObject, pKey);
  return v ? value::String(*v, pOut, memberWhat(pRecord, pKey)) : Error{};
}

Error Bool(const nlohmann::json& pObject, std::string_view pKey, bool& pOut, std::string_view pRecord) {
  const auto* v = Find(pObject, pKey);
  return v ? value::Bool(*v, pOut, memberWhat(pRecord, pKey)) : Error{};
}

Error Int64(const nlohmann::json& pObject, std::string_view pKey, int64_t& pOut, std::string_view pRecord) {
  const auto* v = Find(pObject, pKey);
  return v ? value::Int64(*v, pOut, memberWhat(pRecord, pKey)) : Error{};
}

Error Double(const nlohmann::json& pObject, std::string_view pKey, double& pOut, std::string_view pRecord) {
  const auto* v = Find(pObject, pKey);
  return v ? value::Double(*v, pOut, memberWhat(pRecord, pKey)) : Error{};
}

Error StringList(const nlohmann::json& pObject, std::string_view pKey, std::vector<std::string>& pOut,
                 std::string_view pRecord) {
  const auto* v = Find(pObject, pKey);
  return v ? value::StringList(*v, pOut, memberWhat(pRecord, pKey)) : Error{};
}

}  // namespace member
}  // namespace common
