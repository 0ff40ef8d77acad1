/*
 * Reads the little-endian binary structures of Android resource files without ever indexing past
 * the bytes it is given, and turns their strings and typed values into text. ReadChunk checks a
 * chunk's 8-byte header against the bytes left in its container and hands back a view cut to the
 * chunk's declared size. StringPool::Parse validates a string pool chunk's header and offset table
 * once, keeping only views into the chunk, so those bytes must outlive the pool. Get then decodes
 * one string on demand from UTF-8 or UTF-16 into valid UTF-8. FormatValue renders the fixed-point,
 * colour and integer forms of typed values.
 */
#include "platform/res_chunk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/utf8.h"

namespace platform::res {

namespace {

// Bit in the string pool's flags word, read at byte 16, that marks its strings as UTF-8; when
// clear they are UTF-16.
constexpr uint32_t sUTF8Flag = 0x100;

// Prefixes an error text with the input's name, as in "binary XML: truncated chunk".
std::string fail(std::string_view pWhat, std::string_view pText) {
  std::string aText(pWhat);
  aText += ": ";
  aText += pText;
  return aText;
}

// Halving the byte count drops an odd trailing byte, so every ReadU16 here lies inside pBytes and
// can be dereferenced.
std::string decodeUTF16(std::string_view pBytes) {
  std::u16string aUnits(pBytes.size() / 2, u'\0');
  for (size_t i = 0; i < aUnits.size(); ++i) aUnits[i] = static_cast<char16_t>(*ReadU16(pBytes, i * 2));
  return UTF8FromUTF16(aUnits);
}

// Decodes one UTF-8 sequence at pPos, or nullopt when malformed. Surrogate
// halves are given back as they are, so that the caller can pair them: some
// writers encode supplementary characters as two three-byte halves.
std::optional<uint32_t> decodeUTF8At(std::string_view pBytes, size_t& pPos) {
  auto aByte = [&](size_t i) { return static_cast<uint8_t>(pBytes[i]); };
  uint8_t aLead = aByte(pPos);
  if (aLead < 0x80) {
    ++pPos;
    return aLead;
  }
  size_t aLength;
  uint32_t aCode;
  uint32_t aMin;
  // The lead byte picks the sequence length, its payload bits and the smallest code point that
  // length may carry, which lets overlong forms be refused below.
  if ((aLead & 0xe0) == 0xc0) {
    aLength = 2, aCode = aLead & 0x1f, aMin = 0x80;
  } else if ((aLead & 0xf0) == 0xe0) {
    aLength = 3, aCode = aLead & 0x0f, aMin = 0x800;
  } else if ((aLead & 0xf8) == 0xf0) {
    aLength = 4, aCode = aLead & 0x07, aMin = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut short by the end of the input is malformed rather than read past the end.
  if (pPos + aLength > pBytes.size()) return std::nullopt;
  for (size_t i = 1; i < aLength; ++i) {
    uint8_t aCont = aByte(pPos + i);
    if ((aCont & 0xc0) != 0x80) return std::nullopt;
    aCode = (aCode << 6) | (aCont & 0x3f);
  }
  // Modified UTF-8 writes NUL as C0 80; everything else overlong is malformed.
  if (aCode < aMin && !(aLength == 2 && aCode == 0)) return std::nullopt;
  // A four-byte lead can encode up to 0x1FFFFF; anything above the Unicode range is refused.
  if (aCode > 0x10ffff) return std::nullopt;
  pPos += aLength;
  return aCode;
}

// Turns possibly malformed UTF-8 into valid UTF-8, one code point at a time.
std::string decodeUTF8(std::string_view pBytes) {
  std::string aOut;
  aOut.reserve(pBytes.size());
  size_t aPos = 0;
  while (aPos < pBytes.size()) {
    size_t aStart = aPos;
    std::optional<uint32_t> aCode = decodeUTF8At(pBytes, aPos);
    if (!aCode) {
      AppendUTF8(aOut, sReplacementCharacter);
      // Only the lead byte is skipped, so each byte after a bad sequence is tried again as a
      // possible start.
      aPos = aStart + 1;
      continue;
    }
    // A high half followed by a low half forms one character; for example D83D then DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (IsHighSurrogate(*aCode) && aPos < pBytes.size()) {
      size_t aNextPos = aPos;
      std::optional<uint32_t> aNext = decodeUTF8At(pBytes, aNextPos);
      if (aNext && IsLowSurrogate(*aNext)) {
        AppendUTF8(aOut, 0x10000 + ((*aCode - 0xd800) << 10) + (*aNext - 0xdc00));
        aPos = aNextPos;
        continue;
      }
    }
    // A surrogate half left unpaired cannot appear in valid UTF-8, so it becomes U+FFFD.
    AppendUTF8(aOut, (IsHighSurrogate(*aCode) || IsLowSurrogate(*aCode)) ? sReplacementCharacter : *aCode);
  }
  return aOut;
}

// %g keeps six significant digits and drops trailing zeros, so 16.0 prints as 16 and 0.5 as 0.5.
std::string formatNumber(double pValue) {
  char aBuf[64];
  std::snprintf(aBuf, sizeof aBuf, "%g", pValue);
  return aBuf;
}

// Fixed-point form of dimensions and fractions: a 24-bit signed mantissa and
// a radix selecting where the binary point sits.
double complexToFloat(uint32_t pData) {
  static constexpr double sRadixScale[4] = {1.0, 1.0 / (1 << 7), 1.0 / (1 << 15), 1.0 / (1 << 23)};
  // Dividing the signed masked word by 256 keeps the sign of the top 24 bits. For example 16dip is
  // stored as 0x1001: mantissa 16, radix 0 (scale 1), unit 1.
  int32_t aMantissa = static_cast<int32_t>(pData & 0xffffff00u) / 256;
  return aMantissa * sRadixScale[(pData >> 4) & 0x3];
}

std::string hex(const char* pFormat, uint32_t pValue) {
  char aBuf[32];
  std::snprintf(aBuf, sizeof aBuf, pFormat, pValue);
  return aBuf;
}

}  // namespace

std::optional<uint8_t> ReadU8(std::string_view pData, size_t pOffset) {
  if (pOffset >= pData.size()) return std::nullopt;
  return static_cast<uint8_t>(pData[pOffset]);
}

// The first test keeps pData.size() - pOffset from wrapping, so a huge offset fails instead of
// passing the length check.
std::optional<uint16_t> ReadU16(std::string_view pData, size_t pOffset) {
  if (pOffset > pData.size() || pData.size() - pOffset < 2) return std::nullopt;
  auto aBytes = reinterpret_cast<const unsigned char*>(pData.data() + pOffset);
  return static_cast<uint16_t>(aBytes[0] | (aBytes[1] << 8));
}

std::optional<uint32_t> ReadU32(std::string_view pData, size_t pOffset) {
  if (pOffset > pData.size() || pData.size() - pOffset < 4) return std::nullopt;
  auto aBytes = reinterpret_cast<const unsigned char*>(pData.data() + pOffset);
  return static_cast<uint32_t>(aBytes[0]) | (static_cast<uint32_t>(aBytes[1]) << 8) |
         (static_cast<uint32_t>(aBytes[2]) << 16) | (static_cast<uint32_t>(aBytes[3]) << 24);
}

Result<ChunkHeader> ReadChunkHeader(std::string_view pHead, size_t pAvailable, size_t pOffset, std::string_view pWhat) {
  std::optional<uint16_t> aType = ReadU16(pHead, 0);
  std::optional<uint16_t> aHeaderSize = ReadU16(pHead, 2);
  std::optional<uint32_t> aSize = ReadU32(pHead, 4);
  // Built only on failure: a large table has thousands of chunks.
  auto aWhere = [pOffset] { return " at offset " + std::to_string(pOffset); };
  // pAvailable below 8 means the container cannot hold a full header, even when pHead has enough
  // bytes.
  if (!aType || !aHeaderSize || !aSize || pAvailable < 8)
    return Fail(fail(pWhat, "truncated chunk header" + aWhere()));
  // Refusing a header shorter than 8 bytes or a chunk shorter than its header keeps Header() and
  // Body() of the resulting Chunk inside Bytes.
  if (*aHeaderSize < 8 || *aSize < *aHeaderSize) return Fail(fail(pWhat, "malformed chunk header" + aWhere()));
  if (*aSize > pAvailable) return Fail(fail(pWhat, "truncated chunk" + aWhere()));
  return ChunkHeader{*aType, *aHeaderSize, *aSize};
}

Result<Chunk> ReadChunk(std::string_view pData, size_t pOffset, std::string_view pWhat) {
  // An offset past the end leaves zero bytes available and an empty head, which ReadChunkHeader
  // reports as a truncated header.
  const size_t aAvailable = pOffset <= pData.size() ? pData.size() - pOffset : 0;
  Result<ChunkHeader> aHeader =
      ReadChunkHeader(pData.substr(std::min(pOffset, pData.size()), 8), aAvailable, pOffset, pWhat);
  if (!aHeader) return aHeader.error();
  Chunk aChunk;
  aChunk.Type = aHeader->Type;
  aChunk.HeaderSize = aHeader->HeaderSize;
  // Size was checked against aAvailable, so Bytes holds exactly the chunk and no bytes after it.
  aChunk.Bytes = pData.substr(pOffset, aHeader->Size);
  return aChunk;
}

// The reads at bytes 8, 16 and 20 need a HeaderSize of at least 28 and Bytes at least HeaderSize
// long, which a chunk from ReadChunk has. Neither the strings nor their offsets are checked here;
// Get checks each one when asked.
Result<StringPool> StringPool::Parse(const Chunk& pChunk, std::string_view pWhat) {
  std::string_view aBytes = pChunk.Bytes;
  if (pChunk.HeaderSize < 28) return Fail(fail(pWhat, "string pool header too short"));
  StringPool aPool;
  aPool.mChunk = aBytes;
  aPool.mWhat = pWhat;
  aPool.mCount = *ReadU32(aBytes, 8);
  uint32_t aFlags = *ReadU32(aBytes, 16);
  uint32_t aStringsStart = *ReadU32(aBytes, 20);
  aPool.mUTF8 = (aFlags & sUTF8Flag) != 0;
  // The offset table starts right after the declared header, so a header longer than 28 bytes is
  // skipped whole.
  aPool.mOffsetsAt = pChunk.HeaderSize;
  aPool.mStringsAt = aStringsStart;
  // 64-bit arithmetic: a count near 2^32 must not wrap.
  uint64_t aOffsetsEnd = static_cast<uint64_t>(pChunk.HeaderSize) + static_cast<uint64_t>(aPool.mCount) * 4;
  if (aOffsetsEnd > aBytes.size()) return Fail(fail(pWhat, "string pool count exceeds its chunk"));
  // An empty pool needs no string data, so its start offset is only checked when there are
  // strings.
  if (aPool.mCount > 0 && aStringsStart >= aBytes.size())
    return Fail(fail(pWhat, "string pool data lies outside its chunk"));
  return aPool;
}

Result<std::string> StringPool::Get(uint32_t pIndex) const {
  if (pIndex >= mCount) return Fail(fail(mWhat, "string index " + std::to_string(pIndex) + " out of range"));
  std::string aBad = "string " + std::to_string(pIndex) + " lies outside its pool";
  // Parse checked that the whole offset table lies in the chunk, so this read always succeeds for
  // an index below mCount.
  uint32_t aOffset = *ReadU32(mChunk, mOffsetsAt + static_cast<size_t>(pIndex) * 4);
  uint64_t aPos64 = static_cast<uint64_t>(mStringsAt) + aOffset;
  if (aPos64 >= mChunk.size()) return Fail(fail(mWhat, aBad));
  size_t aPos = static_cast<size_t>(aPos64);
  if (mUTF8) {
    // Two lengths, each one byte or two with the top bit set: characters, then bytes.
    size_t aLengths[2];
    for (size_t& aLength : aLengths) {
      std::optional<uint8_t> aFirst = ReadU8(mChunk, aPos);
      if (!aFirst) return Fail(fail(mWhat, aBad));
      aLength = *aFirst;
      ++aPos;
      if (*aFirst & 0x80) {
        std::optional<uint8_t> aSecond = ReadU8(mChunk, aPos);
        if (!aSecond) return Fail(fail(mWhat, aBad));
        // The top bit marks a two-byte length of 15 bits: 0x81 0x2C gives (1 << 8) | 0x2C = 300.
        aLength = ((*aFirst & 0x7fu) << 8) | *aSecond;
        ++aPos;
      }
    }
    // Only the byte length is used; the character count is read just to step past it. Cutting to
    // exactly that many bytes leaves any terminating NUL out.
    if (aLengths[1] > mChunk.size() - aPos) return Fail(fail(mWhat, aBad));
    return decodeUTF8(mChunk.substr(aPos, aLengths[1]));
  }
  std::optional<uint16_t> aFirst = ReadU16(mChunk, aPos);
  if (!aFirst) return Fail(fail(mWhat, aBad));
  size_t aLength = *aFirst;
  aPos += 2;
  if (*aFirst & 0x8000) {
    std::optional<uint16_t> aSecond = ReadU16(mChunk, aPos);
    if (!aSecond) return Fail(fail(mWhat, aBad));
    // The top bit marks a 31-bit length in two units: 0x8001 then 0x0000 gives 65536 units.
    aLength = ((*aFirst & 0x7fffu) << 16) | *aSecond;
    aPos += 2;
  }
  // Comparing in units means aLength * 2 is only formed once it is known to fit in the chunk.
  if (aLength > (mChunk.size() - aPos) / 2) return Fail(fail(mWhat, aBad));
  return decodeUTF16(mChunk.substr(aPos, aLength * 2));
}

std::optional<Value> ReadValue(std::string_view pData, size_t pOffset) {
  // Byte 3 holds the type and bytes 4 to 7 the data; the size and reserved byte before them are
  // not read.
  std::optional<uint8_t> aType = ReadU8(pData, pOffset + 3);
  std::optional<uint32_t> aData = ReadU32(pData, pOffset + 4);
  if (!aType || !aData) return std::nullopt;
  return Value{*aType, *aData};
}

bool IsReference(const Value& pValue) {
  return pValue.DataType == sTypeReference || pValue.DataType == sTypeDynamicReference;
}

std::string FormatValue(const Value& pValue) {
  uint32_t aData = pValue.Data;
  switch (pValue.DataType) {
    case sTypeNull:
      return "";
    case sTypeReference:
    case sTypeDynamicReference:
      return hex("@0x%08x", aData);
    case sTypeAttribute:
    case sTypeDynamicAttribute:
      return hex("?0x%08x", aData);
    case sTypeFloat: {
      float aFloat;
      std::memcpy(&aFloat, &aData, sizeof aFloat);
      return formatNumber(aFloat);
    }
    case sTypeDimension: {
      static constexpr const char* sUnits[] = {"px", "dip", "sp", "pt", "in", "mm"};
      // The low four bits select the unit; values 6 to 15 print with no suffix.
      uint32_t aUnit = aData & 0xf;
      return formatNumber(complexToFloat(aData)) + (aUnit < 6 ? sUnits[aUnit] : "");
    }
    case sTypeFraction:
      // Same fixed-point form scaled to a percentage, so 0.5 prints as 50; unit 1 gets the %p
      // suffix, any other unit %.
      return formatNumber(complexToFloat(aData) * 100) + ((aData & 0xf) == 1 ? "%p" : "%");
    case sTypeIntHex:
      return hex("0x%08x", aData);
    case sTypeIntBoolean:
      return aData != 0 ? "true" : "false";
    case sTypeIntColorARGB8:
      return hex("#%08x", aData);
    case sTypeIntColorRGB8:
      return hex("#%06x", aData & 0xffffff);
    case sTypeIntColorARGB4:
      // Keeps the high nibble of each byte: 0xFFAABBCC prints as #fabc.
      return hex("#%04x", ((aData >> 16) & 0xf000) | ((aData >> 12) & 0x0f00) | ((aData >> 8) & 0x00f0) |
                              ((aData >> 4) & 0x000f));
    case sTypeIntColorRGB4:
      return hex("#%03x", ((aData >> 12) & 0x0f00) | ((aData >> 8) & 0x00f0) | ((aData >> 4) & 0x000f));
    default:
      break;
  }
  // Integer kinds without their own case, from IntDec up to the colour range, print as signed
  // decimal, so 0xFFFFFFFF shows as -1.
  if (pValue.DataType >= sTypeIntDec && pValue.DataType <= sTypeIntColorRGB4)
    return std::to_string(static_cast<int32_t>(aData));
  // Any other kind, string values included, shows its type byte and raw data.
  char aBuf[48];
  std::snprintf(aBuf, sizeof aBuf, "(type 0x%02x)0x%08x", pValue.DataType, aData);
  return aBuf;
}

}  // namespace platform::res
