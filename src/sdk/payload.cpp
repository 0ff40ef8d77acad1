#include "sdk/payload.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "common/json.h"
#include "common/reply.h"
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

// The bytes of the base64 text at [pBegin, pEnd) of pBuffer, decoded into
// pBuffer itself; invalid text is described by the shared decoder.
common::Result<std::string> decodeWithin(std::string pBuffer, size_t pBegin, size_t pEnd) {
  std::string_view aText = std::string_view(pBuffer).substr(pBegin, pEnd - pBegin);
  size_t aIntact = 0;
  auto aSize = platform::DecodeBase64StdInto(aText.data(), aText.size(), pBuffer.data(), &aIntact);
  if (!aSize) {
    // The text before aIntact is already overwritten, and valid.
    size_t aBad = 0;
    if (platform::DecodeBase64Std(aText.substr(aIntact), &aBad))
      return common::Fail("cannot decode the download reply");
    return common::Fail("illegal base64 data at input byte " + std::to_string(aIntact + aBad));
  }
  pBuffer.resize(*aSize);
  return pBuffer;
}

}  // namespace

common::Result<std::string> DecodeBase64Member(std::string pBody, std::string_view pKey) {
  Span aSpan;
  if (locateMember(pBody, pKey, aSpan)) return decodeWithin(std::move(pBody), aSpan.begin, aSpan.end);
  const char* aRecord = "download reply";
  auto aParsed = common::DecodeReplyObject(pBody, aRecord);
  std::string().swap(pBody);
  if (!aParsed) return aParsed.error();
  auto it = aParsed->find(pKey);
  if (it == aParsed->end() || it->is_null()) return std::string();
  if (!it->is_string())
    return common::Fail(std::string(aRecord) + ": " + std::string(pKey) + ": expected a string, got " +
                        common::KindOf(*it));
  std::string aText = std::move(it->get_ref<std::string&>());
  *aParsed = nullptr;
  size_t aSize = aText.size();
  return decodeWithin(std::move(aText), 0, aSize);
}

}  // namespace sdk
