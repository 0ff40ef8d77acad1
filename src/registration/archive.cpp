/*
 * Opens a ZIP package and reads its entries. It prefers a path that maps the file and parses the
 * central directory itself, and falls back to libzip for anything that path refuses. Open maps a
 * regular non-empty file and marks the archive direct if readCentralDirectory accepts it;
 * otherwise libzip opens a duplicate descriptor and supplies the names. Each read sizes the entry
 * through entrySize, which applies the cap. readInto then tries readDirect (stored or deflated,
 * CRC-checked) before zipReadInto. ReadView points into the mapping for stored entries, and other
 * reads fill an anonymous mapping owned by a Buffer.
 */
#include "registration/archive.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <tuple>

#include "platform/system.h"

namespace registration {

namespace {

// Nothing read whole from a package is anywhere near this; a larger size is a
// damaged or hostile archive.
constexpr zip_uint64_t sMaxEntrySize = 256u << 20;

// Lowercases only the first letter of libzip's message and prefixes "zip: ", so it reads like the
// other messages in this file.
std::string zipText(zip_error_t* pError) {
  std::string aText = zip_error_strerror(pError);
  if (!aText.empty()) aText[0] = (char)std::tolower((unsigned char)aText[0]);
  return "zip: " + aText;
}

// Turns a bare libzip error code into the same text form; the zip_error_t is initialised and freed
// here.
std::string zipCodeText(int pCode) {
  zip_error_t aError;
  zip_error_init_with_code(&aError, pCode);
  std::string aText = zipText(&aError);
  zip_error_fini(&aError);
  return aText;
}

// Little-endian reads with no bounds check: the caller must keep pAt+1 (pAt+3 for le32) inside p.
uint16_t le16(std::string_view p, uint64_t pAt) {
  return (uint16_t)((unsigned char)p[pAt] | (unsigned char)p[pAt + 1] << 8);
}
uint32_t le32(std::string_view p, uint64_t pAt) { return le16(p, pAt) | (uint32_t)le16(p, pAt + 2) << 16; }

// Signatures and fixed header sizes of the end record, central directory record and local header
// in the ZIP format.
constexpr uint32_t sEndSignature = 0x06054b50;
constexpr uint32_t sCentralSignature = 0x02014b50;
constexpr uint32_t sLocalSignature = 0x04034b50;
constexpr size_t sEndSize = 22;
constexpr size_t sCentralSize = 46;
constexpr size_t sLocalSize = 30;

// libzip converts every entry's DOS time with mktime, and with TZ unset glibc
// looks at /etc/localtime again on each call: thousands of stat calls for a
// large package. Naming the same zone for the duration lets glibc keep it.
class LocalTimeZoneNamed {
 public:
  // Sets TZ only when it is unset, and the 0 overwrite flag leaves any existing value alone. The
  // destructor removes it only in that case, so a TZ the user set survives.
  LocalTimeZoneNamed() : mSet(std::getenv("TZ") == nullptr) {
    if (mSet) setenv("TZ", ":/etc/localtime", 0);
  }
  ~LocalTimeZoneNamed() {
    if (mSet) unsetenv("TZ");
  }

 private:
  // Whether this object set TZ and so must remove it.
  bool mSet;
};

}  // namespace

std::optional<std::vector<ZipEntry>> readCentralDirectory(std::string_view pFile, std::vector<std::string>& pNames) {
  const uint64_t aSize = pFile.size();
  // A file shorter than an end record is refused here and left to libzip.
  if (aSize < sEndSize) return std::nullopt;
  // The end record is the one whose comment reaches the end of the file.
  const uint64_t aLowest = aSize > sEndSize + 0xffff ? aSize - sEndSize - 0xffff : 0;
  uint64_t aEnd = aSize - sEndSize;
  // Scanning from the end means the last qualifying position wins. The aLowest check comes before
  // the decrement, so the loop ends without wrapping below zero.
  while (le32(pFile, aEnd) != sEndSignature || aEnd + sEndSize + le16(pFile, aEnd + 20) != aSize) {
    if (aEnd == aLowest) return std::nullopt;
    --aEnd;
  }
  // Offsets 10, 12 and 16 hold the entry count on this disk, the directory size and the directory
  // offset.
  const uint16_t aCount = le16(pFile, aEnd + 10);
  const uint64_t aDirSize = le32(pFile, aEnd + 12), aDirOffset = le32(pFile, aEnd + 16);
  // Several disks and ZIP64 (saturated fields) are left to libzip.
  if (le16(pFile, aEnd + 4) != 0 || le16(pFile, aEnd + 6) != 0 || le16(pFile, aEnd + 8) != aCount) return std::nullopt;
  if (aCount == 0xffff || aDirSize == 0xffffffffu || aDirOffset == 0xffffffffu) return std::nullopt;
  // The directory must end exactly where the end record starts: with the end record at 5000 and
  // the directory at 4000, its size must be 1000.
  if (aDirOffset > aEnd || aDirSize != aEnd - aDirOffset) return std::nullopt;

  const std::string_view aRecords = pFile.substr(aDirOffset, aDirSize);
  std::vector<ZipEntry> aEntries;
  aEntries.reserve(aCount);
  pNames.clear();
  pNames.reserve(aCount);
  uint64_t aAt = 0;
  for (size_t i = 0; i < aCount; ++i) {
    // Each record needs its 46-byte fixed part and signature in place before any field is read.
    if (aRecords.size() - aAt < sCentralSize || le32(aRecords, aAt) != sCentralSignature) return std::nullopt;
    const uint16_t aNameSize = le16(aRecords, aAt + 28), aExtraSize = le16(aRecords, aAt + 30);
    // Adds the name, extra and comment lengths (offsets 28, 30 and 32) in 64 bits, so the sum
    // cannot wrap before the bounds check.
    const uint64_t aRecordSize = sCentralSize + uint64_t{aNameSize} + aExtraSize + le16(aRecords, aAt + 32);
    if (aRecordSize > aRecords.size() - aAt) return std::nullopt;
    const uint16_t aFlags = le16(aRecords, aAt + 8);
    if ((aFlags & 0x0041) || le16(aRecords, aAt + 34) != 0) return std::nullopt;  // encrypted, or on another disk
    ZipEntry aEntry;
    aEntry.Method = le16(aRecords, aAt + 10);
    aEntry.CRC = le32(aRecords, aAt + 16);
    aEntry.CompressedSize = le32(aRecords, aAt + 20);
    aEntry.Size = le32(aRecords, aAt + 24);
    aEntry.LocalOffset = le32(aRecords, aAt + 42);
    // Saturated 32-bit fields stand for ZIP64 values in the extra field, which this parser does
    // not read.
    if (aEntry.CompressedSize == 0xffffffffu || aEntry.Size == 0xffffffffu || aEntry.LocalOffset == 0xffffffffu)
      return std::nullopt;
    // Local headers must lie before the directory; an entry pointing into or past it is refused.
    if (aEntry.LocalOffset >= aDirOffset) return std::nullopt;
    std::string_view aExtra = aRecords.substr(aAt + sCentralSize + aNameSize, aExtraSize);
    // The extra field must be a run of blocks, each a 4-byte header followed by its length in data
    // bytes, ending exactly at the field's end.
    uint64_t x = 0;
    while (aExtra.size() - x >= 4) {
      const uint16_t aLength = le16(aExtra, x + 2);
      if (aLength > aExtra.size() - x - 4) return std::nullopt;
      x += 4 + uint64_t{aLength};
    }
    if (x != aExtra.size()) return std::nullopt;
    std::string_view aName = aRecords.substr(aAt + sCentralSize, aNameSize);
    // A name containing NUL is refused. Names are kept as raw bytes, like the ZIP_FL_ENC_RAW names
    // of the libzip path.
    if (aName.find('\0') != std::string_view::npos) return std::nullopt;
    pNames.emplace_back(aName);
    aEntries.push_back(aEntry);
    aAt += aRecordSize;
  }
  // Bytes left over after the counted records mean the count and size disagree, so the directory
  // is refused.
  if (aAt != aRecords.size()) return std::nullopt;
  return aEntries;
}

// The data starts 30 bytes after the local header, plus the local name and extra lengths at
// offsets 26 and 28, which may differ from the central ones. A header at 0 with an 8-byte name and
// no extra puts the data at 38. The compressed bytes must then fit in the file.
std::optional<uint64_t> entryDataOffset(std::string_view pFile, const ZipEntry& pEntry) {
  const uint64_t aLocal = pEntry.LocalOffset;
  if (aLocal > pFile.size() || pFile.size() - aLocal < sLocalSize || le32(pFile, aLocal) != sLocalSignature)
    return std::nullopt;
  const uint64_t aData = aLocal + sLocalSize + le16(pFile, aLocal + 26) + le16(pFile, aLocal + 28);
  if (aData > pFile.size() || pEntry.CompressedSize > pFile.size() - aData) return std::nullopt;
  return aData;
}

// zip_discard closes the handle without writing anything back.
void Archive::Closer::operator()(struct zip* p) const {
  if (p) zip_discard(p);
}

// Swaps with a freshly built object, so pOther ends up with the default state and its destructor
// then releases nothing.
Archive::Archive(Archive&& pOther) noexcept { *this = std::move(pOther); }

// The old contents go to pOther, whose destructor releases them.
Archive& Archive::operator=(Archive&& pOther) noexcept {
  std::swap(mFd, pOther.mFd);
  std::swap(mFile, pOther.mFile);
  std::swap(mFileSize, pOther.mFileSize);
  std::swap(mNames, pOther.mNames);
  std::swap(mEntries, pOther.mEntries);
  std::swap(mDirect, pOther.mDirect);
  std::swap(mZip, pOther.mZip);
  return *this;
}

// Releases in this order: the libzip handle, then the mapping, then the descriptor.
Archive::~Archive() {
  mZip.reset();
  if (mFile) munmap(mFile, mFileSize);
  if (mFd >= 0) close(mFd);
}

// Opens libzip on first need and keeps the handle. It can run in const methods because mZip is
// filled in on demand.
common::Error Archive::openZip() const {
  if (mZip) return {};
  // libzip reads through a descriptor of its own and closes it when done.
  int aFd = fcntl(mFd, F_DUPFD_CLOEXEC, 0);
  // F_DUPFD_CLOEXEC keeps the copy out of child processes.
  if (aFd < 0) return common::Fail(zipCodeText(ZIP_ER_OPEN));
  int aCode = 0;
  struct zip* aZip = nullptr;
  {
    // The TZ setting lasts only for zip_fdopen.
    LocalTimeZoneNamed aZone;
    aZip = zip_fdopen(aFd, ZIP_RDONLY, &aCode);
  }
  if (!aZip) {
    // zip_fdopen takes over the descriptor only on success, so it is closed here.
    close(aFd);
    return common::Fail(zipCodeText(aCode));
  }
  mZip.reset(aZip);
  return {};
}

common::Result<Archive> Archive::Open(const std::string& pPath) {
  int aFd = open(pPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (aFd < 0) return common::Fail(platform::PathErrorText("open", pPath, errno));
  Archive aArchive;
  aArchive.mFd = aFd;
  // A plain archive is read from a mapping of the file: only the directory and
  // the entries asked for are ever touched.
  struct stat aStat;
  // Only a regular, non-empty file is mapped. A pipe, an empty file, or a failed fstat or mmap
  // goes straight to libzip.
  if (fstat(aFd, &aStat) == 0 && S_ISREG(aStat.st_mode) && aStat.st_size > 0) {
    void* aMap = mmap(nullptr, (size_t)aStat.st_size, PROT_READ, MAP_PRIVATE, aFd, 0);
    if (aMap != MAP_FAILED) {
      aArchive.mFile = aMap;
      aArchive.mFileSize = (size_t)aStat.st_size;
      if (auto aEntries = readCentralDirectory(aArchive.file(), aArchive.mNames)) {
        aArchive.mEntries = std::move(*aEntries);
        aArchive.mDirect = true;
        return aArchive;
      }
      // A refused directory may have left names behind, so they are cleared before libzip refills
      // them.
      aArchive.mNames.clear();
    }
  }
  // On the libzip path the names come in index order, as raw bytes.
  if (auto e = aArchive.openZip()) return e;
  struct zip* aZip = aArchive.mZip.get();
  zip_int64_t aCount = zip_get_num_entries(aZip, 0);
  for (zip_int64_t i = 0; i < aCount; ++i) {
    const char* aName = zip_get_name(aZip, (zip_uint64_t)i, ZIP_FL_ENC_RAW);
    if (!aName) return common::Fail(zipText(zip_get_error(aZip)));
    aArchive.mNames.emplace_back(aName);
  }
  return aArchive;
}

// The index is checked against mNames, which both paths fill, before mEntries or libzip is
// touched.
common::Result<uint64_t> Archive::entrySize(size_t pIndex) const {
  if (pIndex >= mNames.size()) return common::Fail("zip: no entry " + std::to_string(pIndex));
  uint64_t aSize;
  if (mDirect) {
    aSize = mEntries[pIndex].Size;
  } else {
    zip_stat_t aStat;
    zip_stat_init(&aStat);
    if (zip_stat_index(mZip.get(), pIndex, 0, &aStat) != 0) return common::Fail(zipText(zip_get_error(mZip.get())));
    if (!(aStat.valid & ZIP_STAT_SIZE)) return common::Fail("zip: entry " + mNames[pIndex] + " has no size");
    aSize = aStat.size;
  }
  // Every entry is capped at 256 MiB whichever path sized it. The cap is what lets readDirect use
  // one inflate call and the uInt casts.
  if (aSize > sMaxEntrySize) return common::Fail("zip: entry " + mNames[pIndex] + " is too large");
  return aSize;
}

// Stored and deflated entries of a plain archive, read and checked here; false
// for anything else or anything wrong, which libzip then reads and reports.
bool Archive::readDirect(size_t pIndex, char* pData, uint64_t pSize) const {
  if (!mDirect) return false;
  const ZipEntry& aEntry = mEntries[pIndex];
  auto aOffset = entryDataOffset(file(), aEntry);
  // The size requested must match the directory's uncompressed size.
  if (!aOffset || aEntry.Size != pSize) return false;
  const unsigned char* aIn = (const unsigned char*)mFile + *aOffset;
  if (aEntry.Method == ZIP_CM_STORE) {
    if (aEntry.CompressedSize != pSize) return false;
    std::memcpy(pData, aIn, pSize);
  } else if (aEntry.Method == ZIP_CM_DEFLATE) {
    // Entries are at most sMaxEntrySize, so one call takes them whole.
    z_stream aStream{};
    // Negative window bits select raw deflate, the form ZIP stores without a zlib header.
    if (inflateInit2(&aStream, -MAX_WBITS) != Z_OK) return false;
    aStream.next_in = const_cast<unsigned char*>(aIn);
    aStream.avail_in = (uInt)aEntry.CompressedSize;
    aStream.next_out = (unsigned char*)pData;
    aStream.avail_out = (uInt)pSize;
    int aCode = inflate(&aStream, Z_FINISH);
    // Success requires Z_STREAM_END with exactly pSize bytes out. Truncated input, or a stream
    // longer than the buffer, fails.
    bool aWhole = aCode == Z_STREAM_END && aStream.total_out == pSize;
    inflateEnd(&aStream);
    if (!aWhole) return false;
  } else {
    return false;
  }
  // A CRC mismatch returns false, so libzip reads the entry again and reports the error.
  uLong aCRC = crc32(crc32(0L, Z_NULL, 0), (const Bytef*)pData, (uInt)pSize);
  return aCRC == aEntry.CRC;
}

common::Error Archive::readInto(size_t pIndex, char* pData, uint64_t pSize) const {
  // A false from readDirect is not an error; libzip, opened on demand, reads the entry next.
  if (readDirect(pIndex, pData, pSize)) return {};
  return zipReadInto(pIndex, pData, pSize);
}

common::Error Archive::zipReadInto(size_t pIndex, char* pData, uint64_t pSize) const {
  if (auto e = openZip()) return e;
  zip_file_t* aFile = zip_fopen_index(mZip.get(), pIndex, 0);
  if (!aFile) return common::Fail(zipText(zip_get_error(mZip.get())));
  uint64_t aDone = 0;
  // zip_fread may return fewer bytes than asked, so reading continues until pSize bytes arrive or
  // it returns 0.
  while (aDone < pSize) {
    zip_int64_t n = zip_fread(aFile, pData + aDone, pSize - aDone);
    if (n < 0) {
      std::string aText = zipText(zip_file_get_error(aFile));
      zip_fclose(aFile);
      return common::Fail(aText);
    }
    if (n == 0) break;
    aDone += (uint64_t)n;
  }
  // One more read reaches the end of the stream, where the checksum is checked.
  char aExtra;
  // Tried only once pSize bytes have arrived; a positive result means the entry holds more than
  // its stated size.
  zip_int64_t aTail = aDone == pSize ? zip_fread(aFile, &aExtra, 1) : 0;
  std::string aTailError = aTail < 0 ? zipText(zip_file_get_error(aFile)) : "";
  int aClose = zip_fclose(aFile);
  // A size mismatch is reported ahead of read and close errors.
  if (aDone != pSize || aTail > 0) return common::Fail("zip: entry " + mNames[pIndex] + " has a wrong size");
  if (!aTailError.empty()) return common::Fail(aTailError);
  if (aClose != 0) return common::Fail(zipCodeText(aClose));
  return {};
}

// Allocates the full size, zero-filled, then reads into it. A size over the cap fails before
// anything is allocated.
common::Result<std::string> Archive::Read(size_t pIndex) const {
  auto aSize = entrySize(pIndex);
  if (!aSize) return aSize.error();
  std::string aData(*aSize, '\0');
  if (auto e = readInto(pIndex, aData.data(), *aSize)) return e;
  return aData;
}

Archive::Buffer::Buffer(Buffer&& pOther) noexcept { *this = std::move(pOther); }

Archive::Buffer& Archive::Buffer::operator=(Buffer&& pOther) noexcept {
  std::swap(mMap, pOther.mMap);
  std::swap(mData, pOther.mData);
  std::swap(mSize, pOther.mSize);
  std::swap(mMapped, pOther.mMapped);
  return *this;
}

// Only ReadLarge sets mMap; a view into the archive's mapping frees nothing.
Archive::Buffer::~Buffer() {
  if (mMap) munmap(mMap, mMapped);
}

common::Result<Archive::Buffer> Archive::ReadLarge(size_t pIndex) const {
  auto aSize = entrySize(pIndex);
  if (!aSize) return aSize.error();
  Buffer aBuffer;
  // A zero-size entry still maps one byte because mmap refuses length 0, while mSize stays 0.
  aBuffer.mMapped = std::max<size_t>(*aSize, 1);
  void* aMap = mmap(nullptr, aBuffer.mMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (aMap == MAP_FAILED) return common::Fail("zip: cannot allocate " + std::to_string(*aSize) + " bytes");
  // Huge pages are only a hint, and a failed madvise is ignored.
  madvise(aMap, aBuffer.mMapped, MADV_HUGEPAGE);
  aBuffer.mMap = aMap;
  aBuffer.mData = (const char*)aMap;
  aBuffer.mSize = *aSize;
  // On a read error the Buffer's destructor unmaps the memory, since mMap is already set.
  if (auto e = readInto(pIndex, (char*)aMap, *aSize)) return e;
  return aBuffer;
}

// Gives nullopt unless the entry is on the direct path, stored, of equal compressed and plain
// size, and under the cap.
std::optional<uint64_t> Archive::StoredDataOffset(size_t pIndex) const {
  if (!mDirect || pIndex >= mEntries.size() || mEntries[pIndex].Method != ZIP_CM_STORE ||
      mEntries[pIndex].CompressedSize != mEntries[pIndex].Size || mEntries[pIndex].Size > sMaxEntrySize)
    return std::nullopt;
  return entryDataOffset(file(), mEntries[pIndex]);
}

// For a stored direct entry the Buffer points into the archive's own mapping, so it must not
// outlive the Archive; that view is not CRC-checked. Every other entry is copied through
// ReadLarge.
common::Result<Archive::Buffer> Archive::ReadView(size_t pIndex) const {
  auto aSize = entrySize(pIndex);
  if (!aSize) return aSize.error();
  if (mDirect && mEntries[pIndex].Method == ZIP_CM_STORE && mEntries[pIndex].CompressedSize == *aSize) {
    if (auto aOffset = entryDataOffset(file(), mEntries[pIndex])) {
      Buffer aBuffer;
      aBuffer.mData = (const char*)mFile + *aOffset;
      aBuffer.mSize = *aSize;
      return aBuffer;
    }
  }
  return ReadLarge(pIndex);
}

}  // namespace registration
