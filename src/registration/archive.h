// Read-only access to the entries of a package file (APK, AAB, IPA are ZIP archives).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

struct zip;

namespace registration {

class Archive {
 public:
  // File system errors as "open <path>: <reason>", archive errors as "zip: <reason>".
  static common::Result<Archive> Open(const std::string& pPath);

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
    char* mData = nullptr;
    size_t mSize = 0;
    size_t mMapped = 0;
  };
  common::Result<Buffer> ReadLarge(size_t pIndex) const;

 private:
  struct Closer {
    void operator()(struct zip* p) const;
  };
  common::Error readInto(size_t pIndex, char* pData, uint64_t pSize) const;
  common::Result<uint64_t> entrySize(size_t pIndex) const;

  std::unique_ptr<struct zip, Closer> mZip;
  std::vector<std::string> mNames;
};

}  // namespace registration
