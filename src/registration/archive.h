// Read-only access to the entries of a package file (APK, AAB, IPA are ZIP archives).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

struct zip;

namespace registration {

// One central directory record, as far as reading the entry needs it.
struct ZipEntry {
  uint16_t Method = 0;
  uint32_t CRC = 0;
  uint64_t CompressedSize = 0;
  uint64_t Size = 0;
  uint64_t LocalOffset = 0;
};

// The entries of the archive pFile, read from its central directory, when the
// archive is a plain one: one disk, records that fill the directory exactly,
// well-formed extra fields, no encryption. nullopt for anything else, which
// is then left to libzip (and its error texts).
std::optional<std::vector<ZipEntry>> readCentralDirectory(std::string_view pFile, std::vector<std::string>& pNames);

// Where the data of pEntry begins in pFile, from its local header; nullopt
// when the header is missing or the data would run past the directory.
std::optional<uint64_t> entryDataOffset(std::string_view pFile, const ZipEntry& pEntry);

class Archive {
 public:
  // File system errors as "open <path>: <reason>", archive errors as "zip: <reason>".
  static common::Result<Archive> Open(const std::string& pPath);

  Archive() = default;
  Archive(Archive&& pOther) noexcept;
  Archive& operator=(Archive&& pOther) noexcept;
  ~Archive();

  // Entry names as stored, in central directory order.
  const std::vector<std::string>& Names() const { return mNames; }
  // The whole decompressed entry; its stored size and checksum must hold.
  common::Result<std::string> Read(size_t pIndex) const;

  // The same for entries of many megabytes (a resource table): the memory is
  // mapped with large pages where the system allows, which makes filling it
  // several times cheaper than an ordinary allocation.
  class Buffer {
   public:
    Buffer() = default;
    Buffer(Buffer&& pOther) noexcept;
    Buffer& operator=(Buffer&& pOther) noexcept;
    ~Buffer();
    std::string_view View() const { return {mData, mSize}; }

   private:
    friend class Archive;
    void* mMap = nullptr;  // owned when set
    const char* mData = nullptr;
    size_t mSize = 0;
    size_t mMapped = 0;
  };
  common::Result<Buffer> ReadLarge(size_t pIndex) const;

  // The entry's bytes for a reader that needs only parts of them. A stored
  // entry is its range of the read-only mapping of the file: pages are read
  // when touched and its checksum is not computed, so a lookup in a large
  // table costs what it reads. Any other entry is read as ReadLarge does. The
  // view lives as long as the archive.
  common::Result<Buffer> ReadView(size_t pIndex) const;

  // Where ReadView gives a stored entry's range of the file: the file offset
  // of the entry's data, for reading small pieces with pread, which costs less
  // than touching thousands of pages of the mapping.
  std::optional<uint64_t> StoredDataOffset(size_t pIndex) const;
  int Descriptor() const { return mFd; }

 private:
  struct Closer {
    void operator()(struct zip* p) const;
  };
  common::Error readInto(size_t pIndex, char* pData, uint64_t pSize) const;
  bool readDirect(size_t pIndex, char* pData, uint64_t pSize) const;
  common::Error zipReadInto(size_t pIndex, char* pData, uint64_t pSize) const;
  common::Result<uint64_t> entrySize(size_t pIndex) const;
  common::Error openZip() const;
  std::string_view file() const { return {(const char*)mFile, mFileSize}; }

  int mFd = -1;
  void* mFile = nullptr;  // the whole file, mapped read-only
  size_t mFileSize = 0;
  std::vector<std::string> mNames;
  std::vector<ZipEntry> mEntries;
  bool mDirect = false;  // mEntries read here, not by libzip
  // libzip, opened at once for archives that readCentralDirectory leaves to it,
  // else only when an entry has to be read through it.
  mutable std::unique_ptr<struct zip, Closer> mZip;
};

}  // namespace registration
