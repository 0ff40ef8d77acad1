/*
 * Parses a compiled Android resource table far enough to resolve a resource ID to a simple value
 * in the default configuration, and uses this to read an APK's application label. parse walks the
 * chunks once, remembers where the first top-level string pool lies, and keeps a TypeChunk summary
 * of each type chunk of each package, with its header fields checked; no entry is read at this
 * point. find later indexes into mData using those summaries, and ResolveString follows references
 * through find until it reaches a value, re-parsing the global string pool whenever a string is
 * needed. A HeaderReader, when given, supplies only the bytes read during parse.
 */
#include "platform/arsc.h"

#include <algorithm>
#include <cstdio>

#include "platform/binxml.h"
#include "platform/res_chunk.h"

namespace platform {

namespace {

using res::Chunk;
using res::ReadU16;
using res::ReadU32;
using res::ReadU8;

// Prefix of every structural error produced by fail() and passed to the res helpers. Lookup
// outcomes such as "not found" use plain Fail instead, because the table is not malformed.
constexpr std::string_view sWhat = "invalid resource table";
// Android gives up on reference chains far shorter than this.
constexpr int sMaxReferenceDepth = 20;
// The configuration's 4-byte size field comes right after these 20 bytes, hence the "+ 4" checks
// below.
constexpr size_t sTypeHeaderFixed = 20;  // chunk header, id, flags, reserved, entryCount, entriesStart
constexpr size_t sPackageHeaderMin = 12;
// Sparse index: pairs of 16-bit entry number and 16-bit offset / 4.
constexpr uint8_t sTypeFlagSparse = 0x01;
// Dense 16-bit index of offset / 4, where sNoEntry16 marks a missing entry.
constexpr uint8_t sTypeFlagOffset16 = 0x02;
constexpr uint16_t sEntryFlagComplex = 0x0001;
constexpr uint16_t sEntryFlagCompact = 0x0008;
constexpr uint32_t sNoEntry = 0xffffffffu;
constexpr uint16_t sNoEntry16 = 0xffff;
// A null value with this data stands for an empty value and resolves to "".
constexpr uint32_t sDataNullEmpty = 1;

Error fail(std::string_view pText) {
  std::string aText(sWhat);
  aText += ": ";
  aText += pText;
  return Fail(std::move(aText));
}

// For example, 0x7f040001 gives "resource 0x7f040001".
std::string resourceName(uint32_t pResID) {
  char aBuf[32];
  std::snprintf(aBuf, sizeof aBuf, "resource 0x%08x", pResID);
  return aBuf;
}

}  // namespace

// Carries the package ID with the value, so that ResolveString can complete a reference that has
// no package byte.
struct ResourceTable::Lookup {
  res::Value Value;
  uint8_t PackageID;
};

Result<ResourceTable> ResourceTable::Parse(std::string_view pData) {
  // The copy lives behind a shared_ptr, so moving or copying the table never moves the bytes that
  // mData and the offsets point into.
  auto aOwned = std::make_shared<const std::string>(pData);
  std::string_view aView = *aOwned;
  return parse(std::move(aOwned), aView, nullptr);
}

Result<ResourceTable> ResourceTable::ParseBorrowed(std::string_view pData) { return parse(nullptr, pData, nullptr); }

Result<ResourceTable> ResourceTable::ParseBorrowed(std::string_view pData, const HeaderReader* pReader) {
  return parse(nullptr, pData, pReader);
}

Result<ResourceTable> ResourceTable::parse(std::shared_ptr<const std::string> pOwned, std::string_view pData,
                                           const HeaderReader* pReader) {
  ResourceTable aTable;
  aTable.mOwned = std::move(pOwned);
  aTable.mData = pData;
  std::string_view aData = aTable.mData;

  Result<Chunk> aRoot = res::ReadChunk(aData, 0, sWhat);
  if (!aRoot) return aRoot.error();
  if (aRoot->Type != res::sTableType) return fail("not a resource table");
  // 12 bytes: the 8-byte chunk header plus the 4-byte package count.
  if (aRoot->HeaderSize < 12) return fail("table header too short");

  std::string_view aBytes = aRoot->Bytes;
  for (size_t aOffset = aRoot->HeaderSize; aOffset < aBytes.size();) {
    Result<Chunk> aChunk = res::ReadChunk(aBytes, aOffset, sWhat);
    if (!aChunk) return aChunk.error();
    aOffset += aChunk->Bytes.size();
    // Only the first top-level string pool becomes the global one; any later pool is skipped.
    if (aChunk->Type == res::sStringPoolType && !aTable.mHasStrings) {
      Result<res::StringPool> aPool = res::StringPool::Parse(*aChunk, sWhat);
      if (!aPool) return aPool.error();
      aTable.mHasStrings = true;
      // It is validated here but stored only as a range, so ResolveString re-parses it on each
      // string lookup.
      aTable.mStringsOffset = static_cast<size_t>(aChunk->Bytes.data() - aData.data());
      aTable.mStringsSize = aChunk->Bytes.size();
      continue;
    }
    if (aChunk->Type != res::sTablePackageType) continue;  // unknown chunks are skipped, as Android does

    if (aChunk->HeaderSize < sPackageHeaderMin) return fail("package header too short");
    // The 32-bit ID follows the 8-byte chunk header. It must fit in the top byte of a resource ID.
    uint32_t aPackageID = *ReadU32(aChunk->Bytes, 8);
    if (aPackageID > 0xff) return fail("package ID out of range");
    std::string_view aPackage = aChunk->Bytes;
    const size_t aPackageAt = static_cast<size_t>(aPackage.data() - aData.data());
    std::string aFetched;
    // The pSize bytes at pAt of the package (fewer at its end), from the
    // reader when there is one.
    auto aBytesAt = [&](size_t pAt, size_t pSize) -> std::optional<std::string_view> {
      // Clamping reads a header near the package end short instead of past it. ReadChunkHeader
      // then gets the remaining size so it can check the declared sizes.
      pSize = std::min(pSize, aPackage.size() - pAt);
      if (!pReader) return aPackage.substr(pAt, pSize);
      // Reader offsets are relative to the table, hence aPackageAt + pAt, and a short read counts
      // as a failure. The view returned in this case points into aFetched, so it is valid only
      // until the next call.
      if (!(*pReader)(aPackageAt + pAt, pSize, aFetched) || aFetched.size() != pSize) return std::nullopt;
      return std::string_view(aFetched);
    };
    for (size_t aInner = aChunk->HeaderSize; aInner < aPackage.size();) {
      std::optional<std::string_view> aHead = aBytesAt(aInner, 8);
      if (!aHead) return fail("cannot read the chunk at offset " + std::to_string(aInner));
      // Only 8 bytes are read at first, to learn the chunk's type and size. Chunks other than type
      // chunks are skipped without reading further.
      Result<res::ChunkHeader> aType = res::ReadChunkHeader(*aHead, aPackage.size() - aInner, aInner, sWhat);
      if (!aType) return aType.error();
      const size_t aAt = aInner;
      aInner += aType->Size;
      if (aType->Type != res::sTableTypeType) continue;

      std::optional<std::string_view> aHeaderBytes = aBytesAt(aAt, aType->HeaderSize);
      if (!aHeaderBytes) return fail("cannot read the chunk at offset " + std::to_string(aAt));
      std::string_view aHeader = *aHeaderBytes;
      TypeChunk aRecord;
      aRecord.Offset = aPackageAt + aAt;
      aRecord.Size = aType->Size;
      aRecord.HeaderSize = aType->HeaderSize;
      if (aHeader.size() < sTypeHeaderFixed + 4) return fail("type header too short");
      aRecord.PackageID = static_cast<uint8_t>(aPackageID);
      aRecord.TypeID = *ReadU8(aHeader, 8);
      aRecord.Flags = *ReadU8(aHeader, 9);
      aRecord.EntryCount = *ReadU32(aHeader, 12);
      aRecord.EntriesStart = *ReadU32(aHeader, 16);
      // The configuration size counts its own 4 bytes and must fit in the header after the fixed
      // part. With a 76-byte header, it may be 4 to 56.
      uint32_t aConfigSize = *ReadU32(aHeader, 20);
      if (aConfigSize < 4 || aConfigSize > aHeader.size() - sTypeHeaderFixed)
        return fail("type configuration overruns its header");
      // Skipped only after the checks above, so a malformed chunk still fails the parse.
      if (aRecord.TypeID == 0) continue;  // no resource ID can name it
      // Sparse indexes always use 4-byte pairs, even when the 16-bit flag is also set.
      uint64_t aIndexSize = (aRecord.Flags & sTypeFlagOffset16) && !(aRecord.Flags & sTypeFlagSparse) ? 2 : 4;
      // Done in 64 bits, so a huge EntryCount cannot wrap. For example, an 84-byte header with 10
      // four-byte slots needs Size of at least 124.
      if (aRecord.HeaderSize + aIndexSize * aRecord.EntryCount > aRecord.Size)
        return fail("type entry count exceeds its chunk");
      // Only the start is checked here; each entry is bounds-checked in find.
      if (aRecord.EntriesStart > aRecord.Size) return fail("type entries lie outside their chunk");
      // The default configuration has every qualifier zero; only the size field is set.
      aRecord.DefaultConfig = aHeader.substr(sTypeHeaderFixed + 4, aConfigSize - 4).find_first_not_of('\0') ==
                              std::string_view::npos;
      aTable.mTypes.push_back(aRecord);
    }
  }
  return aTable;
}

Result<ResourceTable::Lookup> ResourceTable::find(uint32_t pResID) const {
  std::string_view aData = mData;
  // For example, 0x7f040001 splits into package 0x7f, type 0x04 and entry 0x0001.
  uint8_t aPackageID = static_cast<uint8_t>(pResID >> 24);
  uint8_t aTypeID = static_cast<uint8_t>(pResID >> 16);
  uint32_t aEntry = pResID & 0xffff;
  bool aSeen = false;
  // Several chunks can share a package and type, one per configuration. The first
  // default-configuration chunk holding the entry supplies the value.
  for (const TypeChunk& aType : mTypes) {
    if (aType.PackageID != aPackageID || aType.TypeID != aTypeID) continue;
    std::string_view aChunk = aData.substr(aType.Offset, aType.Size);
    // The entry index starts right after the chunk header.
    std::string_view aIndex = aChunk.substr(aType.HeaderSize);
    uint64_t aEntryOffset = sNoEntry;
    if (aType.Flags & sTypeFlagSparse) {
      // Pairs of entry index and offset / 4; Parse checked they fit.
      for (uint32_t i = 0; i < aType.EntryCount; ++i) {
        if (*ReadU16(aIndex, size_t{i} * 4) == aEntry) {
          aEntryOffset = uint64_t{*ReadU16(aIndex, size_t{i} * 4 + 2)} * 4;
          break;
        }
      }
    } else if (aEntry < aType.EntryCount) {
      if (aType.Flags & sTypeFlagOffset16) {
        uint16_t aValue = *ReadU16(aIndex, size_t{aEntry} * 2);
        if (aValue != sNoEntry16) aEntryOffset = uint64_t{aValue} * 4;
      } else {
        aEntryOffset = *ReadU32(aIndex, size_t{aEntry} * 4);
      }
    }
    // Absent entries leave sNoEntry here; in a 32-bit index, the value 0xffffffff itself marks an
    // absent entry.
    if (aEntryOffset == sNoEntry) continue;
    // Remembers that the resource exists in some configuration, which picks the error message
    // after the loop.
    aSeen = true;
    if (!aType.DefaultConfig) continue;

    uint64_t aAt = uint64_t{aType.EntriesStart} + aEntryOffset;
    std::string aBad = resourceName(pResID) + " lies outside its chunk";
    // An offset equal to the size passes this check but fails the ReadU16 below, which gives
    // nullopt past the end.
    if (aAt > aChunk.size()) return fail(aBad);
    std::optional<uint16_t> aSize = ReadU16(aChunk, aAt);
    std::optional<uint16_t> aFlags = ReadU16(aChunk, aAt + 2);
    if (!aSize || !aFlags) return fail(aBad);
    // A compact entry is 8 bytes and holds its value directly.
    if (*aFlags & sEntryFlagCompact) {
      // Compact entries keep the value's type in the flags' high byte and its data in place of the key.
      std::optional<uint32_t> aValue = ReadU32(aChunk, aAt + 4);
      if (!aValue) return fail(aBad);
      return Lookup{res::Value{static_cast<uint8_t>(*aFlags >> 8), *aValue}, aPackageID};
    }
    // Complex entries are bags, with no single value to return.
    if (*aFlags & sEntryFlagComplex) return Fail(resourceName(pResID) + " is not a simple value");
    // A simple entry's header covers the size, the flags and the key (8 bytes), and the value
    // follows at aAt + size.
    if (*aSize < 8) return fail(resourceName(pResID) + " has a malformed entry");
    std::optional<res::Value> aValue = res::ReadValue(aChunk, aAt + *aSize);
    if (!aValue) return fail(aBad);
    return Lookup{*aValue, aPackageID};
  }
  if (aSeen) return Fail(resourceName(pResID) + " has no value in the default configuration");
  return Fail(resourceName(pResID) + " not found");
}

Result<std::string> ResourceTable::ResolveString(uint32_t pResID) const {
  uint32_t aID = pResID;
  // At most 21 lookups are made, so a reference cycle ends with "reference chain too long" instead
  // of looping.
  for (int aDepth = 0; aDepth <= sMaxReferenceDepth; ++aDepth) {
    Result<Lookup> aLookup = find(aID);
    if (!aLookup) return aLookup.error();
    const res::Value& aValue = aLookup->Value;
    if (res::IsReference(aValue)) {
      // A reference with data 0 points at nothing.
      if (aValue.Data == 0) return Fail(resourceName(aID) + " is null");
      aID = aValue.Data;
      // A reference without a package ID points into the package that holds it.
      if ((aID >> 24) == 0) aID |= uint32_t{aLookup->PackageID} << 24;
      continue;
    }
    switch (aValue.DataType) {
      case res::sTypeString: {
        if (!mHasStrings) return fail("no global string pool");
        // A chunk is rebuilt over the stored range, and its header size is read from offset 2 of
        // the chunk header.
        Chunk aChunk;
        aChunk.Type = res::sStringPoolType;
        aChunk.Bytes = mData.substr(mStringsOffset, mStringsSize);
        aChunk.HeaderSize = *ReadU16(aChunk.Bytes, 2);
        Result<res::StringPool> aPool = res::StringPool::Parse(aChunk, sWhat);
        if (!aPool) return aPool.error();
        return aPool->Get(aValue.Data);
      }
      case res::sTypeNull:
        // Only data 1 means empty; any other null value is an error.
        if (aValue.Data == sDataNullEmpty) return std::string();
        return Fail(resourceName(aID) + " has no value");
      case res::sTypeAttribute:
      case res::sTypeDynamicAttribute:
        return Fail(resourceName(aID) + " refers to a theme attribute");
      default:
        // Integers, booleans, colours and other simple types are formatted as text.
        return res::FormatValue(aValue);
    }
  }
  // The message names the starting ID, not the last one reached.
  return Fail(resourceName(pResID) + ": reference chain too long");
}

Result<std::string> ReadApplicationLabel(std::string_view pManifest, std::optional<std::string_view> pArsc,
                                         const ResourceTable::HeaderReader* pReader) {
  std::optional<ResourceTable> aTable;
  if (pArsc) {
    // The table lives only for this call, so the caller's bytes can be used.
    Result<ResourceTable> aParsed = ResourceTable::ParseBorrowed(*pArsc, pReader);
    if (!aParsed) return aParsed.error();
    aTable = std::move(*aParsed);
  }
  Result<std::optional<BinaryXMLAttribute>> aLabel = FindApplicationLabel(pManifest);
  if (!aLabel) return aLabel.error();
  // A manifest with no label gives "" and no error.
  if (!*aLabel) return std::string();
  const BinaryXMLAttribute& aAttribute = **aLabel;
  switch (aAttribute.DataType) {
    case res::sTypeReference:
    case res::sTypeDynamicReference: {
      // A reference with no table to resolve it in gives "".
      if (!aTable) return std::string();
      Result<std::string> aResolved = aTable->ResolveString(aAttribute.Data);
      // Resolution failures become "", so only parse errors of the manifest or the table reach the
      // caller.
      return aResolved ? *aResolved : std::string();
    }
    case res::sTypeAttribute:
    case res::sTypeDynamicAttribute:
      return std::string();  // needs a theme, which a package alone does not give
    default:
      // A literal value is returned as the attribute's text.
      return aAttribute.Text;
  }
}

}  // namespace platform
