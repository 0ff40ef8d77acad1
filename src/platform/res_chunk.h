// Building blocks shared by the Android binary XML and resource table readers:
// bounds-checked little-endian reads, chunk headers, string pools and typed values.
// Every offset and count comes from untrusted input, so nothing here trusts one
// without checking it against the bytes actually present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::res {

// Chunk types.
inline constexpr uint16_t sStringPoolType = 0x0001;
inline constexpr uint16_t sTableType = 0x0002;
inline constexpr uint16_t sXMLType = 0x0003;
inline constexpr uint16_t sXMLStartNamespaceType = 0x0100;
inline constexpr uint16_t sXMLEndNamespaceType = 0x0101;
inline constexpr uint16_t sXMLStartElementType = 0x0102;
inline constexpr uint16_t sXMLEndElementType = 0x0103;
inline constexpr uint16_t sXMLCDataType = 0x0104;
inline constexpr uint16_t sXMLResourceMapType = 0x0180;
inline constexpr uint16_t sTablePackageType = 0x0200;
inline constexpr uint16_t sTableTypeType = 0x0201;
inline constexpr uint16_t sTableTypeSpecType = 0x0202;

// Typed value kinds.
inline constexpr uint8_t sTypeNull = 0x00;
inline constexpr uint8_t sTypeReference = 0x01;
inline constexpr uint8_t sTypeAttribute = 0x02;
inline constexpr uint8_t sTypeString = 0x03;
inline constexpr uint8_t sTypeFloat = 0x04;
inline constexpr uint8_t sTypeDimension = 0x05;
inline constexpr uint8_t sTypeFraction = 0x06;
inline constexpr uint8_t sTypeDynamicReference = 0x07;
inline constexpr uint8_t sTypeDynamicAttribute = 0x08;
inline constexpr uint8_t sTypeIntDec = 0x10;
inline constexpr uint8_t sTypeIntHex = 0x11;
inline constexpr uint8_t sTypeIntBoolean = 0x12;
inline constexpr uint8_t sTypeIntColorARGB8 = 0x1c;
inline constexpr uint8_t sTypeIntColorRGB8 = 0x1d;
inline constexpr uint8_t sTypeIntColorARGB4 = 0x1e;
inline constexpr uint8_t sTypeIntColorRGB4 = 0x1f;

inline constexpr uint32_t sNoIndex = 0xffffffffu;

std::optional<uint8_t> ReadU8(std::string_view pData, size_t pOffset);
std::optional<uint16_t> ReadU16(std::string_view pData, size_t pOffset);
std::optional<uint32_t> ReadU32(std::string_view pData, size_t pOffset);

// One chunk: the bytes of the whole chunk (header included), cut to its size.
struct Chunk {
  uint16_t Type = 0;
  uint16_t HeaderSize = 0;
  std::string_view Bytes;
  std::string_view Header() const { return Bytes.substr(0, HeaderSize); }
  std::string_view Body() const { return Bytes.substr(HeaderSize); }
};

// A chunk's first eight bytes, read from pHead (which may be shorter when the
// data ends) and checked against pAvailable, the bytes from the chunk's start
// to the end of its container; pOffset names the place in error texts.
struct ChunkHeader {
  uint16_t Type = 0;
  uint16_t HeaderSize = 0;
  uint32_t Size = 0;
};
Result<ChunkHeader> ReadChunkHeader(std::string_view pHead, size_t pAvailable, size_t pOffset, std::string_view pWhat);

// Reads the chunk starting at pOffset of pData. The chunk must lie wholly
// inside pData; its header may be larger than the caller knows (newer tools).
// pWhat names the input in error texts ("binary XML", "resource table").
Result<Chunk> ReadChunk(std::string_view pData, size_t pOffset, std::string_view pWhat);

// A string pool, read lazily: nothing is allocated for its declared count.
class StringPool {
 public:
  StringPool() = default;
  static Result<StringPool> Parse(const Chunk& pChunk, std::string_view pWhat);

  uint32_t Count() const { return mCount; }
  // The string at pIndex as valid UTF-8: malformed sequences become U+FFFD.
  Result<std::string> Get(uint32_t pIndex) const;

 private:
  std::string_view mChunk;
  std::string_view mWhat;
  uint32_t mCount = 0;
  size_t mOffsetsAt = 0;
  size_t mStringsAt = 0;
  bool mUTF8 = false;
};

struct Value {
  uint8_t DataType = sTypeNull;
  uint32_t Data = 0;
};

// Reads a Res_value (size, reserved byte, type, data) at pOffset.
std::optional<Value> ReadValue(std::string_view pData, size_t pOffset);

// A non-string value in the textual form aapt shows: decimal integers,
// true/false, @0x7f010000 references, ?0x... attributes, #aarrggbb colours.
std::string FormatValue(const Value& pValue);

bool IsReference(const Value& pValue);

}  // namespace platform::res
