// Base64 in the forms the service uses: standard with padding and URL-safe
// without padding (path segments, JOSE).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string Base64Std(std::string_view pData);      // standard alphabet, padded
std::string Base64RawURL(std::string_view pData);   // URL-safe alphabet, no padding

// Strict decoders: nothing is skipped, padding must be exactly as the form says.
// On failure the position of the first bad byte is given.
std::optional<std::string> DecodeBase64Std(std::string_view pText, size_t* pBadOffset = nullptr);
std::optional<std::string> DecodeBase64RawURL(std::string_view pText, size_t* pBadOffset = nullptr);
// Accepts either alphabet, with or without padding (user-typed codes).
// On failure the offset refers to the text with its padding completed.
std::optional<std::string> DecodeBase64Lenient(std::string_view pText, size_t* pBadOffset = nullptr);

// The strict standard decoder for large texts, in one pass: decodes pText
// (pSize bytes) into pOut, which may be pText itself, since the output never
// overtakes the input. Gives the number of bytes written, or nullopt for any
// text DecodeBase64Std refuses. pOut must hold the decoded bytes. On failure
// *pIntactFrom is a multiple of four before which the text holds only the
// alphabet and from which it is unchanged (pOut not after pText), so
// DecodeBase64Std on the text from there tells where it went wrong.
std::optional<size_t> DecodeBase64StdInto(const char* pText, size_t pSize, char* pOut,
                                          size_t* pIntactFrom = nullptr);

// Base64 of a path segment: URL-safe, padding dropped.
inline std::string PathSafe(std::string_view pStdBase64) {
  std::string aOut;
  for (char c : pStdBase64) {
    if (c == '/') aOut += '_';
    else if (c == '+') aOut += '-';
    else if (c != '=') aOut += c;
  }
  return aOut;
}

}  // namespace platform
