// Fuzz target: the reply decoder gives a value or one short, printable line.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/reply.h"

// Feeds arbitrary bytes to DecodeReplyObject and traps on any error line over 120 bytes or holding
// a byte outside printable ASCII.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  std::string_view aInput(reinterpret_cast<const char*>(pData), pSize);
  auto aReply = common::DecodeReplyObject(aInput, "record");
  if (!aReply.ok()) {
    const std::string& aText = aReply.error().text();
    if (aText.size() > 120) __builtin_trap();
    for (unsigned char c : aText)
      if (c < 0x20 || c >= 0x7f) __builtin_trap();  // nothing reaches the terminal raw
    return 0;
  }
  std::string s;
  bool b;
  int64_t n;
  double d;
  std::vector<std::string> l;
  // Every member goes through every reader, so most readers fail with a type mismatch that quotes
  // the escaped key. Those lines must stay printable too; s, b, n, d and l only receive the
  // output.
  for (const auto& [aKey, aValue] : aReply->items()) {
    for (auto e : {common::member::String(*aReply, aKey, s, "record"), common::member::Bool(*aReply, aKey, b, "record"),
                   common::member::Int64(*aReply, aKey, n, "record"), common::member::Double(*aReply, aKey, d, "record"),
                   common::member::StringList(*aReply, aKey, l, "record")})
      for (unsigned char c : e.text())
        if (c < 0x20 || c >= 0x7f) __builtin_trap();
  }
  return 0;
}
