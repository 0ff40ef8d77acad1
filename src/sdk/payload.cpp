#include "sdk/payload.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>

#include "common/json.h"
#include "platform/base64.h"

namespace sdk {
namespace {

constexpr std::string_view sJSONSpace = " \t\r\n";

struct Span {
  size_t begin = 0, end = 0;
};

// Where the member's text lies in the body, when it is a plain string (no
// escapes) of the top-level object. The body with that text cut out is
// small, so the real parser confirms the guess cheaply; anything unusual
// gives nothing and the caller parses the whole body instead.
bool locateMember(const std::string& pBody, std::string_view pKey, Span& pSpan) {
  std::string aQuoted = "\"" + std::string(pKey) + "\"";
  size_t aKey = pBody.find(aQuoted);
  if (aKey == std::string::npos) return false;
  size_t i = pBody.find_first_not_of(sJSONSpace, aKey + aQuoted.size());
  if (i == std::string::npos || pBody[i] != ':') return false;
  i = pBody.find_first_not_of(sJSONSpace, i + 1);
  if (i == std::string::npos || pBody[i] != '"') return false;
  size_t aBegin = i + 1;
  size_t aEnd = pBody.find('"', aBegin);
  if (aEnd == std::string::npos) return false;
  if (std::string_view(pBody).substr(aBegin, aEnd - aBegin).find('\\') != std::string_view::npos) return false;
  if (pBody.find(aQuoted, aEnd) != std::string::npos) return false;
  std::string aSkeleton;
  aSkeleton.reserve(pBody.size() - (aEnd - aBegin));
  aSkeleton.append(pBody, 0, aBegin).append(pBody, aEnd, std::string::npos);
  try {
    auto aParsed = nlohmann::json::parse(aSkeleton);
    auto it = aParsed.is_object() ? aParsed.find(pKey) : aParsed.end();
    if (it == aParsed.end() || !it->is_string() || !it->get_ref<const std::string&>().empty()) return false;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  pSpan = {aBegin, aEnd};
  return true;
}

// Value of each byte in the standard alphabet, or -1.
constexpr std::array<int8_t, 256> sValues = [] {
  std::array<int8_t, 256> a{};
  a.fill(-1);
  const char* aAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int k = 0; k < 64; k++) a[(unsigned char)aAlphabet[k]] = int8_t(k);
  return a;
}();

// True when the text is standard padded base64 with zero unused bits: the
// very texts the shared strict decoder accepts.
bool isStrictBase64(std::string_view pText) {
  size_t n = pText.size();
  if (n % 4 != 0) return false;
  if (n == 0) return true;
  size_t aPad = pText[n - 1] == '=' ? (pText[n - 2] == '=' ? 2 : 1) : 0;
  const auto* p = reinterpret_cast<const unsigned char*>(pText.data());
  int aBad = 0;
  for (size_t i = 0; i < n - aPad; i++) aBad |= sValues[p[i]];
  if (aBad < 0) return false;
  if (aPad == 2) return (sValues[p[n - 3]] & 0x0f) == 0;
  if (aPad == 1) return (sValues[p[n - 2]] & 0x03) == 0;
  return true;
}

// Decodes valid text [pBegin, pEnd) of pBuffer into pBuffer itself from
// offset 0: the output never overtakes the input, so no second buffer.
void decodeInPlace(std::string& pBuffer, size_t pBegin, size_t pEnd) {
  auto* p = reinterpret_cast<unsigned char*>(pBuffer.data());
  size_t aOut = 0, i = pBegin;
  size_t aFull = pEnd - pBegin >= 4 && p[pEnd - 1] == '=' ? pEnd - 4 : pEnd;
  for (; i < aFull; i += 4) {
    uint32_t v = uint32_t(sValues[p[i]]) << 18 | uint32_t(sValues[p[i + 1]]) << 12 |
                 uint32_t(sValues[p[i + 2]]) << 6 | uint32_t(sValues[p[i + 3]]);
    p[aOut] = uint8_t(v >> 16);
    p[aOut + 1] = uint8_t(v >> 8);
    p[aOut + 2] = uint8_t(v);
    aOut += 3;
  }
  if (i < pEnd) {
    uint32_t v = uint32_t(sValues[p[i]]) << 18 | uint32_t(sValues[p[i + 1]]) << 12;
    p[aOut++] = uint8_t(v >> 16);
    if (p[i + 2] != '=') {
      v |= uint32_t(sValues[p[i + 2]]) << 6;
      p[aOut++] = uint8_t(v >> 8);
    }
  }
  pBuffer.resize(aOut);
}

// The bytes of the base64 text at [pBegin, pEnd) of pBuffer, decoded into
// pBuffer itself; invalid text is described by the shared decoder.
common::Result<std::string> decodeWithin(std::string pBuffer, size_t pBegin, size_t pEnd) {
  std::string_view aText = std::string_view(pBuffer).substr(pBegin, pEnd - pBegin);
  if (!isStrictBase64(aText)) {
    size_t aBad = 0;
    auto aBytes = platform::DecodeBase64Std(aText, &aBad);
    if (!aBytes) return common::Fail("illegal base64 data at input byte " + std::to_string(aBad));
    return std::move(*aBytes);
  }
  decodeInPlace(pBuffer, pBegin, pEnd);
  return pBuffer;
}

}  // namespace

common::Result<std::string> DecodeBase64Member(std::string pBody, std::string_view pKey) {
  Span aSpan;
  if (locateMember(pBody, pKey, aSpan)) return decodeWithin(std::move(pBody), aSpan.begin, aSpan.end);
  auto aParsed = common::ParseJSON(pBody);
  std::string().swap(pBody);
  if (!aParsed) return aParsed.error();
  if (!aParsed->is_object()) return common::Fail("json: cannot unmarshal " + std::string(aParsed->type_name()) +
                                                 " into the download reply");
  auto it = aParsed->find(pKey);
  if (it == aParsed->end() || it->is_null()) return std::string();
  if (!it->is_string())
    return common::Fail("json: cannot unmarshal " + std::string(it->type_name()) + " into the member " +
                        std::string(pKey));
  std::string aText = std::move(it->get_ref<std::string&>());
  *aParsed = nullptr;
  size_t aSize = aText.size();
  return decodeWithin(std::move(aText), 0, aSize);
}

}  // namespace sdk
