/*
 * Writes JSON text through nlohmann dump, with the encoders escaping the result for HTML. Parses
 * text into Result values, so library exceptions become failures instead of escaping to the
 * caller.
 */
#include "common/json.h"

namespace common {
namespace {

// Keeps JSON text safe to embed in HTML, as the service's own encoder does.
std::string escapeHTML(const std::string& pText) {
  std::string aOut;
  aOut.reserve(pText.size());
  // Works byte by byte. Multi-byte UTF-8 passes through unchanged, except the line and paragraph
  // separators handled below.
  for (size_t i = 0; i < pText.size(); i++) {
    char c = pText[i];
    if (c == '<') aOut += "\\u003c";
    else if (c == '>') aOut += "\\u003e";
    else if (c == '&') aOut += "\\u0026";
    else if (c == '\xe2' && i + 2 < pText.size() && pText[i + 1] == '\x80' &&
             (pText[i + 2] == '\xa8' || pText[i + 2] == '\xa9')) {
      aOut += pText[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      // Skips the two continuation bytes already replaced.
      i += 2;
    } else aOut += c;
  }
  return aOut;
}

}  // namespace

std::string EncodeJSON(const ojson& pValue, int pIndent) {
  // The replace handler turns invalid UTF-8 into U+FFFD, so encoding does not throw on bad text.
  return escapeHTML(pValue.dump(pIndent, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string EncodeJSON(const nlohmann::json& pValue, int pIndent) {
  return escapeHTML(pValue.dump(pIndent, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<std::string> Marshal(const ojson& pValue, const std::string& pWhat, nlohmann::json::error_handler_t pBadText) {
  try {
    // With the strict handler, dump throws on invalid UTF-8. That exception becomes the "cannot
    // marshal" failure.
    return escapeHTML(pValue.dump(-1, ' ', false, pBadText));
  } catch (const nlohmann::json::exception&) {
    return Fail("cannot marshal " + pWhat);
  }
}

Result<nlohmann::json> ParseJSON(std::string_view pText) {
  try {
    return nlohmann::json::parse(pText);
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace common
