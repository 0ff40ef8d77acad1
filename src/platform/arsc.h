// Reader of the compiled resource table (resources.arsc) of an APK, enough to
// look up values in the default configuration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

class ResourceTable {
 public:
  // Checks the table's structure (chunks, string pools, type chunk headers and
  // their entry indexes); entries themselves are read on lookup. The bytes are
  // copied, so pData need not outlive the table.
  static Result<ResourceTable> Parse(std::string_view pData);
  // The same without the copy: pData must outlive the table.
  static Result<ResourceTable> ParseBorrowed(std::string_view pData);

  // Fills pOut with the pSize bytes at pOffset of the table (always inside
  // it); false when they cannot be read. Given to the parse, it serves the
  // headers of the type chunks, which lie all over a large table, so that a
  // table in a file is read only where the lookup needs it.
  using HeaderReader = std::function<bool(size_t pOffset, size_t pSize, std::string& pOut)>;
  static Result<ResourceTable> ParseBorrowed(std::string_view pData, const HeaderReader* pReader);

  // The value of resource pResID (0xPPTTEEEE) in the default configuration,
  // the one without any qualifier (no locale, density, SDK level, ...).
  // References are followed up to a fixed depth. Strings come out as they are,
  // other simple values as aapt shows them ("42", "true", "#ff00ff00").
  // Errors: no such resource, no default value, a bag (style, plural, array),
  // a null value or a theme attribute, an entry outside its chunk.
  Result<std::string> ResolveString(uint32_t pResID) const;

 private:
  struct TypeChunk {
    size_t Offset;  // of the chunk within the table
    size_t Size;
    size_t HeaderSize;
    uint8_t PackageID;
    uint8_t TypeID;
    uint8_t Flags;
    bool DefaultConfig;
    uint32_t EntryCount;
    uint32_t EntriesStart;
  };
  struct Lookup;

  Result<Lookup> find(uint32_t pResID) const;

  static Result<ResourceTable> parse(std::shared_ptr<const std::string> pOwned, std::string_view pData,
                                     const HeaderReader* pReader);

  std::shared_ptr<const std::string> mOwned;  // empty when borrowed
  std::string_view mData;
  bool mHasStrings = false;
  size_t mStringsOffset = 0;  // global string pool chunk
  size_t mStringsSize = 0;
  std::vector<TypeChunk> mTypes;
};

// The application label of an APK as shown with no locale or density
// preference: a literal android:label as it is, a reference resolved in the
// default configuration of the table (pArsc: resources.arsc, nullopt when the
// package has none). A label that is missing or cannot be resolved gives an
// empty string; only a malformed manifest or table gives an error, and the
// table is checked even when the label needs no lookup.
// pReader, when given, reads the table's type chunk headers (see ParseBorrowed).
Result<std::string> ReadApplicationLabel(std::string_view pManifest, std::optional<std::string_view> pArsc,
                                         const ResourceTable::HeaderReader* pReader = nullptr);

}  // namespace platform
