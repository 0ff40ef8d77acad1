/*
 * Reads, extracts and writes ZIP archives. ZipFile maps a file into memory, and when
 * ReadCentralDirectory can parse a plain archive itself, it reads stored and deflated entries
 * straight from the mapping and checks their size and CRC. Otherwise, or when anything is in
 * doubt, it opens libzip lazily on a duplicate descriptor. ExactFile and FindCentralDirectory find
 * the central directory by seeking back from the end of a file. ZipArchive opens an archive held
 * in memory, and ZipExtractor writes its entries below a destination, walking folders by
 * descriptor without following symbolic links. ZipWriter copies entries into a new archive through
 * a buffered libzip source on a caller's descriptor.
 */
#include "platform/zip.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system.h"
#include "tolvane_features.h"

namespace platform {

namespace {

// Nothing read whole from a package is anywhere near this; a larger size is a
// damaged or hostile archive.
constexpr zip_uint64_t sMaxEntrySize = 256u << 20;
// Size of the buffer each ZipExtractor allocates once and reuses for every entry it writes.
constexpr size_t sReadChunk = 1 << 20;
// Bytes the writer's sink gathers before one pwrite.
constexpr size_t sWriteBuffer = 4096;
// The end-of-central-directory record alone: an archive without entries.
const char sEmptyArchive[22] = {'P', 'K', 5, 6};

// libzip's message with its first letter lowered, under a "zip: " prefix.
std::string zipText(zip_error_t* pError) {
  std::string aText = zip_error_strerror(pError);
  if (!aText.empty()) aText[0] = (char)std::tolower((unsigned char)aText[0]);
  return "zip: " + aText;
}

// Used for bare codes returned without an error object, such as those from zip_fdopen and
// zip_fclose.
std::string zipCodeText(int pCode) {
  zip_error_t aError;
  zip_error_init_with_code(&aError, pCode);
  std::string aText = zipText(&aError);
  zip_error_fini(&aError);
  return aText;
}

// ZIP fields are little-endian. Nothing is bounds-checked here, so callers keep pAt+1 (pAt+3 for
// le32) inside p.
uint16_t le16(std::string_view p, uint64_t pAt) {
  return (uint16_t)((unsigned char)p[pAt] | (unsigned char)p[pAt + 1] << 8);
}
// Reads two 16-bit halves, low half first.
uint32_t le32(std::string_view p, uint64_t pAt) { return le16(p, pAt) | (uint32_t)le16(p, pAt + 2) << 16; }

// Signatures and fixed sizes of the end, central and local records, as ReadCentralDirectory and
// ZipEntryDataOffset read them.
constexpr uint32_t sEndSignature = 0x06054b50;
constexpr uint32_t sCentralSignature = 0x02014b50;
constexpr uint32_t sLocalSignature = 0x04034b50;
constexpr size_t sEndSize = 22;
constexpr size_t sCentralSize = 46;
constexpr size_t sLocalSize = 30;

// The same signatures as raw bytes, compared with what ExactFile reads.
const std::string sEndMagic("PK\x05\x06", 4);
const std::string sCentralMagic("PK\x01\x02", 4);
// FindCentralDirectory tries this many positions, one byte apart, counting back from the last
// place an end record fits.
constexpr int sEndTries = 8193;
// Offset, within the end record, of the field giving where the central directory starts.
constexpr int64_t sCentralOffsetField = 16;

// libzip converts every entry's DOS time with mktime, and with TZ unset glibc
// looks at /etc/localtime again on each call: thousands of stat calls for a
// large package. Naming the same zone for the duration lets glibc keep it.
class LocalTimeZoneNamed {
 public:
  // mSet records whether TZ was unset on entry. Only in that case is TZ set and later removed, so
  // a TZ the user gave is left alone.
  LocalTimeZoneNamed() : mSet(std::getenv("TZ") == nullptr) {
    if (mSet) setenv("TZ", ":/etc/localtime", 0);
  }
  ~LocalTimeZoneNamed() {
    if (mSet) unsetenv("TZ");
  }

 private:
  bool mSet;
};

// Closes its descriptor at scope exit unless fd was first set back to -1, as writeFile does when
// it wants to check close itself.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

Error throughLinkError(std::string_view pName, const std::string& pLink) {
  return Fail("archive entry " + std::string(pName) + " would be written through the symbolic link " + pLink);
}

// Unix permission bits when the archive has them, else the usual defaults
// for entries made elsewhere (read-only flag honoured).
unsigned entryPermissions(zip_t* pArchive, zip_uint64_t pIndex, bool pIsDirectory) {
  zip_uint8_t aOS = 0;
  zip_uint32_t aAttributes = 0;
  // For entries made on Unix or OS X, the upper 16 bits of the external attributes hold the mode.
  // Example: 0x81a40000 gives 0644.
  if (zip_file_get_external_attributes(pArchive, pIndex, 0, &aOS, &aAttributes) == 0 &&
      (aOS == ZIP_OPSYS_UNIX || aOS == ZIP_OPSYS_OS_X) && (aAttributes >> 16) != 0)
    return (aAttributes >> 16) & 0777;
  unsigned aMode = pIsDirectory ? 0777 : 0666;
  // Bit 0 is the read-only flag, and a read-only entry loses all write bits, so 0666 becomes 0444.
  if (aAttributes & 0x01) aMode &= ~0222u;
  return aMode;
}

// Creates pPath and any missing ancestors, parents first, by recursion. An existing folder counts
// as success, and an existing non-folder fails with ENOTDIR. Trailing slashes are ignored when
// finding the parent, so "a/b/" recurses on "a".
Error mkdirAll(const std::string& pPath, unsigned pMode) {
  struct stat aStat {};
  if (::stat(pPath.c_str(), &aStat) == 0) {
    if (S_ISDIR(aStat.st_mode)) return {};
    return Fail(PathErrorText("mkdir", pPath, ENOTDIR));
  }
  size_t aEnd = pPath.find_last_not_of('/');
  size_t aSlash = aEnd == std::string::npos ? std::string::npos : pPath.rfind('/', aEnd);
  // aSlash > 0 stops at the root, so "/x" makes no call for "/".
  if (aSlash != std::string::npos && aSlash > 0)
    if (auto e = mkdirAll(pPath.substr(0, aSlash), pMode)) return e;
  if (::mkdir(pPath.c_str(), pMode) != 0) {
    int aErrno = errno;
    // A mkdir that fails because the folder appeared meanwhile still succeeds, as judged by a
    // fresh stat.
    if (::stat(pPath.c_str(), &aStat) == 0 && S_ISDIR(aStat.st_mode)) return {};
    return Fail(PathErrorText("mkdir", pPath, aErrno));
  }
  return {};
}

// Checks the entry itself, not its target, relative to a folder descriptor. It is used only after
// an open has failed, to tell a symbolic link apart from other errors.
bool isLinkAt(int pDirFd, std::string_view pName) {
  struct stat aStat {};
  return ::fstatat(pDirFd, std::string(pName).c_str(), &aStat, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(aStat.st_mode);
}

}  // namespace

// ---- Package files ----

std::optional<std::vector<ZipEntry>> ReadCentralDirectory(std::string_view pFile, std::vector<std::string>& pNames) {
  // Parses a single-disk, non-ZIP64 archive. Any field outside that simple case gives nullopt so
  // the caller can hand the file to libzip. Names go into pNames in entry order, parallel to the
  // returned entries.
  const uint64_t aSize = pFile.size();
  if (aSize < sEndSize) return std::nullopt;
  // The end record is the one whose comment reaches the end of the file.
  const uint64_t aLowest = aSize > sEndSize + 0xffff ? aSize - sEndSize - 0xffff : 0;
  uint64_t aEnd = aSize - sEndSize;
  // The signature and the comment length must both match, so signature-like bytes inside a comment
  // are not taken for the record.
  while (le32(pFile, aEnd) != sEndSignature || aEnd + sEndSize + le16(pFile, aEnd + 20) != aSize) {
    if (aEnd == aLowest) return std::nullopt;
    --aEnd;
  }
  const uint16_t aCount = le16(pFile, aEnd + 10);
  const uint64_t aDirSize = le32(pFile, aEnd + 12), aDirOffset = le32(pFile, aEnd + 16);
  // Several disks and ZIP64 (saturated fields) are left to libzip.
  if (le16(pFile, aEnd + 4) != 0 || le16(pFile, aEnd + 6) != 0 || le16(pFile, aEnd + 8) != aCount) return std::nullopt;
  if (aCount == 0xffff || aDirSize == 0xffffffffu || aDirOffset == 0xffffffffu) return std::nullopt;
  // The directory must end exactly where the end record starts.
  if (aDirOffset > aEnd || aDirSize != aEnd - aDirOffset) return std::nullopt;

  const std::string_view aRecords = pFile.substr(aDirOffset, aDirSize);
  std::vector<ZipEntry> aEntries;
  aEntries.reserve(aCount);
  pNames.clear();
  pNames.reserve(aCount);
  uint64_t aAt = 0;
  for (size_t i = 0; i < aCount; ++i) {
    // Each record must fit and start with the central signature. Remaining space is computed by
    // subtraction, which cannot wrap because aAt never passes the directory size.
    if (aRecords.size() - aAt < sCentralSize || le32(aRecords, aAt) != sCentralSignature) return std::nullopt;
    const uint16_t aNameSize = le16(aRecords, aAt + 28), aExtraSize = le16(aRecords, aAt + 30);
    // The fixed part plus the name, extra and comment lengths, widened to 64 bits before adding.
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
    if (aEntry.CompressedSize == 0xffffffffu || aEntry.Size == 0xffffffffu || aEntry.LocalOffset == 0xffffffffu)
      return std::nullopt;
    // Every local header must lie before the directory.
    if (aEntry.LocalOffset >= aDirOffset) return std::nullopt;
    std::string_view aExtra = aRecords.substr(aAt + sCentralSize + aNameSize, aExtraSize);
    uint64_t x = 0;
    // The extra field must be a whole sequence of id/length blocks with nothing left over.
    // Example: 9 bytes holding one block of length 4 leaves 1 byte, and the entry fails.
    while (aExtra.size() - x >= 4) {
      const uint16_t aLength = le16(aExtra, x + 2);
      if (aLength > aExtra.size() - x - 4) return std::nullopt;
      x += 4 + uint64_t{aLength};
    }
    if (x != aExtra.size()) return std::nullopt;
    std::string_view aName = aRecords.substr(aAt + sCentralSize, aNameSize);
    // A name holding a NUL byte is refused.
    if (aName.find('\0') != std::string_view::npos) return std::nullopt;
    pNames.emplace_back(aName);
    aEntries.push_back(aEntry);
    aAt += aRecordSize;
  }
  // The records must fill the directory exactly, and leftover bytes fail.
  if (aAt != aRecords.size()) return std::nullopt;
  return aEntries;
}

// Data starts past the 30-byte local header and the local name and extra lengths. Those are read
// from the local header because they can differ from the central ones. The compressed data must
// also fit inside the file.
std::optional<uint64_t> ZipEntryDataOffset(std::string_view pFile, const ZipEntry& pEntry) {
  const uint64_t aLocal = pEntry.LocalOffset;
  if (aLocal > pFile.size() || pFile.size() - aLocal < sLocalSize || le32(pFile, aLocal) != sLocalSignature)
    return std::nullopt;
  const uint64_t aData = aLocal + sLocalSize + le16(pFile, aLocal + 26) + le16(pFile, aLocal + 28);
  if (aData > pFile.size() || pEntry.CompressedSize > pFile.size() - aData) return std::nullopt;
  return aData;
}

void ZipDiscard::operator()(struct zip* p) const {
  // zip_discard closes the archive without writing any changes.
  if (p) zip_discard(p);
}

// Moves through the swapping assignment, so the source is left with this object's freshly
// constructed state.
ZipFile::ZipFile(ZipFile&& pOther) noexcept { *this = std::move(pOther); }

// Swapping means the moved-from object's destructor releases whatever this one held before.
ZipFile& ZipFile::operator=(ZipFile&& pOther) noexcept {
  std::swap(mFd, pOther.mFd);
  std::swap(mFile, pOther.mFile);
  std::swap(mFileSize, pOther.mFileSize);
  std::swap(mNames, pOther.mNames);
  std::swap(mEntries, pOther.mEntries);
  std::swap(mDirect, pOther.mDirect);
  std::swap(mZip, pOther.mZip);
  return *this;
}

ZipFile::~ZipFile() {
  // libzip is closed before the mapping and the descriptor are released.
  mZip.reset();
  if (mFile) munmap(mFile, mFileSize);
  if (mFd >= 0) close(mFd);
}

Error ZipFile::openZip() const {
  // libzip is opened only on first need, so archives read wholly from the mapping never open it.
  if (mZip) return {};
  // libzip reads through a descriptor of its own and closes it when done.
  int aFd = fcntl(mFd, F_DUPFD_CLOEXEC, 0);
  if (aFd < 0) return Fail(zipCodeText(ZIP_ER_OPEN));
  int aCode = 0;
  struct zip* aZip = nullptr;
  {
    LocalTimeZoneNamed aZone;
    // The zone guard covers only the open call.
    aZip = zip_fdopen(aFd, ZIP_RDONLY, &aCode);
  }
  if (!aZip) {
    // On failure the duplicate is closed here.
    close(aFd);
    return Fail(zipCodeText(aCode));
  }
  mZip.reset(aZip);
  return {};
}

Result<ZipFile> ZipFile::Open(const std::string& pPath) {
  // Maps the whole file and parses it directly. If the mapping or the parse fails, it falls back
  // to libzip and collects the names from there.
  int aFd = open(pPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (aFd < 0) return Fail(PathErrorText("open", pPath, errno));
  ZipFile aArchive;
  aArchive.mFd = aFd;
  struct stat aStat;
  // Empty or non-regular files are never mapped and go straight to libzip.
  if (fstat(aFd, &aStat) == 0 && S_ISREG(aStat.st_mode) && aStat.st_size > 0) {
    void* aMap = mmap(nullptr, (size_t)aStat.st_size, PROT_READ, MAP_PRIVATE, aFd, 0);
    if (aMap != MAP_FAILED) {
      aArchive.mFile = aMap;
      aArchive.mFileSize = (size_t)aStat.st_size;
      if (auto aEntries = ReadCentralDirectory(aArchive.file(), aArchive.mNames)) {
        aArchive.mEntries = std::move(*aEntries);
        aArchive.mDirect = true;
        return aArchive;
      }
      // A failed parse may have left some names behind, so they are cleared before libzip fills
      // the list.
      aArchive.mNames.clear();
    }
  }
  if (auto e = aArchive.openZip()) return e;
  struct zip* aZip = aArchive.mZip.get();
  zip_int64_t aCount = zip_get_num_entries(aZip, 0);
  for (zip_int64_t i = 0; i < aCount; ++i) {
    // Raw names, without encoding conversion, so both paths give the bytes as stored.
    const char* aName = zip_get_name(aZip, (zip_uint64_t)i, ZIP_FL_ENC_RAW);
    if (!aName) return Fail(zipText(zip_get_error(aZip)));
    aArchive.mNames.emplace_back(aName);
  }
  return aArchive;
}

Result<uint64_t> ZipFile::entrySize(size_t pIndex) const {
  // The bound is checked against mNames, which both paths fill.
  if (pIndex >= mNames.size()) return Fail("zip: no entry " + std::to_string(pIndex));
  uint64_t aSize;
  if (mDirect) {
    aSize = mEntries[pIndex].Size;
  } else {
    zip_stat_t aStat;
    zip_stat_init(&aStat);
    if (zip_stat_index(mZip.get(), pIndex, 0, &aStat) != 0) return Fail(zipText(zip_get_error(mZip.get())));
    if (!(aStat.valid & ZIP_STAT_SIZE)) return Fail("zip: entry " + mNames[pIndex] + " has no size");
    aSize = aStat.size;
  }
  // The cap applies on both paths, so Read never allocates more than sMaxEntrySize for one entry.
  if (aSize > sMaxEntrySize) return Fail("zip: entry " + mNames[pIndex] + " is too large");
  return aSize;
}

// Stored and deflated entries of a plain archive, read and checked here; false
// for anything else or anything wrong, which libzip then reads and reports.
bool ZipFile::readDirect(size_t pIndex, char* pData, uint64_t pSize) const {
  // A false result only sends the read to libzip, which may then report a real error.
  if (!mDirect) return false;
  const ZipEntry& aEntry = mEntries[pIndex];
  auto aOffset = ZipEntryDataOffset(file(), aEntry);
  // The requested size must equal the central size, and any mismatch is left to libzip.
  if (!aOffset || aEntry.Size != pSize) return false;
  const unsigned char* aIn = (const unsigned char*)mFile + *aOffset;
  if (aEntry.Method == ZIP_CM_STORE) {
    if (aEntry.CompressedSize != pSize) return false;
    std::memcpy(pData, aIn, pSize);
  } else if (aEntry.Method == ZIP_CM_DEFLATE) {
    // Entries are at most sMaxEntrySize, so one call takes them whole.
    z_stream aStream{};
    // Negative window bits select raw deflate data with no zlib header.
    if (inflateInit2(&aStream, -MAX_WBITS) != Z_OK) return false;
    aStream.next_in = const_cast<unsigned char*>(aIn);
    // The casts to uInt hold because CompressedSize is a 32-bit field and entrySize capped pSize.
    aStream.avail_in = (uInt)aEntry.CompressedSize;
    aStream.next_out = (unsigned char*)pData;
    aStream.avail_out = (uInt)pSize;
    int aCode = inflate(&aStream, Z_FINISH);
    // Only a stream that ends exactly at pSize counts. A short stream, or one that needs more
    // room, gives false.
    bool aWhole = aCode == Z_STREAM_END && aStream.total_out == pSize;
    inflateEnd(&aStream);
    if (!aWhole) return false;
  } else {
    return false;
  }
  // The CRC covers the uncompressed bytes, for stored and deflated entries alike.
  uLong aCRC = crc32(crc32(0L, Z_NULL, 0), (const Bytef*)pData, (uInt)pSize);
  return aCRC == aEntry.CRC;
}

Error ZipFile::readInto(size_t pIndex, char* pData, uint64_t pSize) const {
  // When the mapped read declines, libzip reads the entry again from the start into the same
  // buffer.
  if (readDirect(pIndex, pData, pSize)) return {};
  return zipReadInto(pIndex, pData, pSize);
}

Error ZipFile::zipReadInto(size_t pIndex, char* pData, uint64_t pSize) const {
  if (auto e = openZip()) return e;
  zip_file_t* aFile = zip_fopen_index(mZip.get(), pIndex, 0);
  if (!aFile) return Fail(zipText(zip_get_error(mZip.get())));
  uint64_t aDone = 0;
  // Reads until pSize bytes arrive or the stream ends. A 0 return ends the loop early, and that is
  // judged below as a wrong size.
  while (aDone < pSize) {
    zip_int64_t n = zip_fread(aFile, pData + aDone, pSize - aDone);
    if (n < 0) {
      std::string aText = zipText(zip_file_get_error(aFile));
      zip_fclose(aFile);
      return Fail(aText);
    }
    if (n == 0) break;
    aDone += (uint64_t)n;
  }
  // One more read reaches the end of the stream, where the checksum is checked.
  char aExtra;
  // A byte read here means the entry is longer than its stated size.
  zip_int64_t aTail = aDone == pSize ? zip_fread(aFile, &aExtra, 1) : 0;
  std::string aTailError = aTail < 0 ? zipText(zip_file_get_error(aFile)) : "";
  int aClose = zip_fclose(aFile);
  // Size problems are reported first, then the tail read's error, then the close code.
  if (aDone != pSize || aTail > 0) return Fail("zip: entry " + mNames[pIndex] + " has a wrong size");
  if (!aTailError.empty()) return Fail(aTailError);
  if (aClose != 0) return Fail(zipCodeText(aClose));
  return {};
}

Result<std::string> ZipFile::Read(size_t pIndex) const {
  // The size is checked and capped first, then exactly that many bytes are filled.
  auto aSize = entrySize(pIndex);
  if (!aSize) return aSize.error();
  std::string aData(*aSize, '\0');
  if (auto e = readInto(pIndex, aData.data(), *aSize)) return e;
  return aData;
}

std::optional<uint64_t> ZipFile::StoredDataOffset(size_t pIndex) const {
  // Only stored entries whose two sizes agree can be handed out in place. The cap matches the one
  // in entrySize.
  if (!mDirect || pIndex >= mEntries.size() || mEntries[pIndex].Method != ZIP_CM_STORE ||
      mEntries[pIndex].CompressedSize != mEntries[pIndex].Size || mEntries[pIndex].Size > sMaxEntrySize)
    return std::nullopt;
  return ZipEntryDataOffset(file(), mEntries[pIndex]);
}

Result<ZipFile::Bytes> ZipFile::ReadView(size_t pIndex) const {
  auto aSize = entrySize(pIndex);
  if (!aSize) return aSize.error();
  Bytes aBytes;
  // A stored entry is returned as a view into the mapping, valid only while the mapping is held.
  // Other entries are copied into mOwned.
  if (auto aOffset = StoredDataOffset(pIndex)) {
    aBytes.mView = std::string_view((const char*)mFile + *aOffset, *aSize);
    return aBytes;
  }
  aBytes.mIsOwned = true;
  aBytes.mOwned.assign(*aSize, '\0');
  if (auto e = readInto(pIndex, aBytes.mOwned.data(), *aSize)) return e;
  return aBytes;
}

ExactFile::~ExactFile() {
  if (mFd >= 0) close(mFd);
}

Error ExactFile::Open(const std::string& pPath) {
  // mFd is kept even when fstat fails, so the destructor still closes it.
  mFd = open(pPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (mFd < 0) return Fail(PathErrorText("open", pPath, errno));
  struct stat aSt {};
  if (fstat(mFd, &aSt) != 0) return Fail(PathErrorText("stat", pPath, errno));
  mSize = (int64_t)aSt.st_size;
  return {};
}

// Succeeds only when lseek lands exactly on pPos. A negative position fails before any call is
// made.
bool ExactFile::SeekTo(int64_t pPos) { return pPos >= 0 && lseek(mFd, (off_t)pPos, SEEK_SET) == (off_t)pPos; }

// A relative move. Going past the end still succeeds and shows up in the next Read.
bool ExactFile::Skip(int64_t pCount) { return pCount >= 0 && lseek(mFd, (off_t)pCount, SEEK_CUR) >= 0; }

// Fills exactly pCount bytes, retrying on EINTR. End of file or any other error first returns
// false and leaves pOut partly filled.
bool ExactFile::Read(size_t pCount, std::string& pOut) {
  pOut.resize(pCount);
  size_t aDone = 0;
  while (aDone < pCount) {
    ssize_t n = read(mFd, pOut.data() + aDone, pCount - aDone);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    aDone += (size_t)n;
  }
  return true;
}

Result<int64_t> FindCentralDirectory(ExactFile& pFile) {
  std::string aBytes;
  // Scans back one byte at a time from the last offset where an end record fits, looking only for
  // its signature. The comment length is not checked, so the first signature found from the end
  // wins.
  const int64_t aLast = pFile.Size() - (int64_t)sEndSize;
  int64_t aRecord = -1;
  for (int i = 0; i < sEndTries; ++i) {
    // When the file is shorter than the range searched, a negative position makes SeekTo fail and
    // the search ends with an error.
    if (!pFile.SeekTo(aLast - i)) return Fail("error seeking while looking for central directory block");
    if (!pFile.Read(4, aBytes)) return Fail("error reading while looking for central directory block");
    if (aBytes == sEndMagic) {
      aRecord = aLast - i;
      break;
    }
  }
  if (aRecord < 0) return Fail("maximum search iterations reached looking for central directory block");

  if (!pFile.SeekTo(aRecord + sCentralOffsetField)) return Fail("error seeking central directory block");
  if (!pFile.Read(4, aBytes)) return Fail("error reading central directory block");
  const int64_t aCentralDir = (int64_t)le32(aBytes, 0);

  // The 32-bit offset read from the end record must point at a central signature.
  if (!pFile.SeekTo(aCentralDir)) return Fail("error seeking to start of central directory");
  if (!pFile.Read(4, aBytes)) return Fail("error reading central directory signature");
  if (aBytes != sCentralMagic) return Fail("central directory start magic number incorrect");
  return aCentralDir;
}

// ---- Archives in memory ----

Result<ZipArchive> ZipArchive::FromBytes(std::string_view pBytes) {
  // The archive reads pBytes in place, so they must outlive the ZipArchive and everything made
  // from it.
  zip_error_t aError;
  zip_error_init(&aError);
  // The source only points at the bytes; nothing is copied.
  zip_source_t* aSource = zip_source_buffer_create(pBytes.data(), pBytes.size(), 0, &aError);
  if (!aSource) {
    std::string aText = zip_error_strerror(&aError);
    zip_error_fini(&aError);
    return Fail(aText);
  }
  zip_t* aZip = zip_open_from_source(aSource, ZIP_RDONLY, &aError);
  if (!aZip) {
    // On failure the source is freed here; on success it belongs to the archive.
    zip_source_free(aSource);
    std::string aText = zip_error_strerror(&aError);
    zip_error_fini(&aError);
    return Fail(aText);
  }
  zip_error_fini(&aError);
  ZipArchive aArchive;
  aArchive.mZip.reset(aZip);
  return aArchive;
}

size_t ZipArchive::Count() const {
  zip_int64_t aCount = zip_get_num_entries(mZip.get(), 0);
  // A negative count gives 0 entries.
  return aCount > 0 ? size_t(aCount) : 0;
}

Result<std::string_view> ZipArchive::Name(size_t pIndex) const {
  // Raw bytes as stored; the view is libzip's string, not a copy.
  const char* aName = zip_get_name(mZip.get(), zip_uint64_t(pIndex), ZIP_FL_ENC_RAW);
  if (!aName) return Fail(zip_strerror(mZip.get()));
  return std::string_view(aName);
}

// Splits on every '/' and keeps empty pieces, so "a//b/" gives "a", "", "b", "". An empty name
// gives one empty piece.
std::vector<std::string_view> SplitZipName(std::string_view pName) {
  std::vector<std::string_view> aOut;
  size_t aStart = 0;
  for (;;) {
    size_t aSlash = pName.find('/', aStart);
    if (aSlash == std::string_view::npos) {
      aOut.push_back(pName.substr(aStart));
      return aOut;
    }
    aOut.push_back(pName.substr(aStart, aSlash - aStart));
    aStart = aSlash + 1;
  }
}

// Applies '.', '..' and empty pieces as a path walk would, and fails as soon as '..' would rise
// above the start. Example: "a", "..", "b" gives "b", while "..", "a" gives nullopt. A leading '/'
// yields an empty piece that is dropped, so an absolute name lands below the destination.
std::optional<std::vector<std::string_view>> ResolveBelow(std::span<const std::string_view> pComponents) {
  std::vector<std::string_view> aOut;
  for (auto c : pComponents) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (aOut.empty()) return std::nullopt;
      aOut.pop_back();
      continue;
    }
    aOut.push_back(c);
  }
  return aOut;
}

Error OutsideError(std::string_view pName, const std::string& pDestination) {
  return Fail("archive entry " + std::string(pName) + " would be written outside " + pDestination);
}

Error MakeParentFolders(const std::string& pPath) {
  // Makes every folder above the last path piece. A path with no slash, or only a leading one,
  // needs none. Example: "out/a/b.txt" makes "out/a".
  size_t aSlash = pPath.find_last_not_of('/');
  if (aSlash == std::string::npos) return {};
  aSlash = pPath.rfind('/', aSlash);
  if (aSlash == std::string::npos || aSlash == 0) return {};
  return mkdirAll(pPath.substr(0, aSlash), 0777);
}

// The extractor borrows the archive's handle and must not outlive it. The read buffer is allocated
// once here.
ZipExtractor::ZipExtractor(const ZipArchive& pArchive, std::string pRoot, std::string pDestination)
    : mArchive(pArchive.mZip.get()),
      mRoot(std::move(pRoot)),
      mDestination(std::move(pDestination)),
      mBuffer(sReadChunk) {}

Error ZipExtractor::Extract(size_t pIndex, std::string_view pName, std::span<const std::string_view> pComponents) {
  // A name ending in '/' is a folder.
  bool aIsDirectory = !pName.empty() && pName.back() == '/';
  auto aBelow = ResolveBelow(pComponents);
  // Checked before any change to the file system, so a name escaping the destination writes
  // nothing.
  if (!aBelow) return OutsideError(pName, mDestination);
  unsigned aMode = entryPermissions(mArchive, pIndex, aIsDirectory);
  // Writing happens under mRoot, while messages name the place by mDestination.
  std::string aPath = mDestination;
  for (auto c : *aBelow) aPath.append("/").append(c);
  if (aIsDirectory) return makeDirectory(pName, *aBelow, aMode);
  return writeFile(pIndex, pName, *aBelow, aPath, aMode);
}

Error ZipExtractor::makeDirectory(std::string_view pName, const std::vector<std::string_view>& pBelow,
                                  unsigned pMode) {
  // Its parent is the temporary holder, which exists.
  if (::mkdir(mRoot.c_str(), pMode) != 0 && errno != EEXIST) return Fail(PathErrorText("mkdir", mDestination, errno));
  // Each step opens the next folder relative to the last with O_NOFOLLOW, so no step passes
  // through a symbolic link.
  FdCloser aDir{::open(mRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (aDir.fd < 0) return Fail(PathErrorText("open", mDestination, errno));
  std::string aPath = mDestination;
  for (auto c : pBelow) {
    aPath.append("/").append(c);
    std::string aName(c);
    // An existing folder is reused, so repeated or implied folders are fine, and it keeps its own
    // mode.
    if (::mkdirat(aDir.fd, aName.c_str(), pMode) != 0 && errno != EEXIST)
      return Fail(PathErrorText("mkdir", aPath, errno));
    int aNext = ::openat(aDir.fd, aName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (aNext < 0) {
      int aErrno = errno;
      if (isLinkAt(aDir.fd, c)) return throughLinkError(pName, aPath);
      // When the name is not a link, ELOOP is reported as not a folder.
      return Fail(PathErrorText("mkdir", aPath, aErrno == ELOOP ? ENOTDIR : aErrno));
    }
    ::close(aDir.fd);
    aDir.fd = aNext;
  }
  return {};
}

Error ZipExtractor::writeFile(size_t pIndex, std::string_view pName, const std::vector<std::string_view>& pBelow,
                              const std::string& pPath, unsigned pMode) {
  FdCloser aFile;
  // An entry whose pieces resolve to nothing, such as "a/..", is written at mRoot itself.
  if (pBelow.empty()) {
    aFile.fd = ::open(mRoot.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, pMode);
    if (aFile.fd < 0) return Fail(PathErrorText("open", pPath, errno));
  } else {
    FdCloser aDir{::open(mRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (aDir.fd < 0) return Fail(PathErrorText("open", pPath, errno));
    std::string aWalked = mDestination;
    // Parent folders are opened but never made here, so they must already exist. A missing one
    // fails with the open error.
    for (size_t i = 0; i + 1 < pBelow.size(); i++) {
      aWalked.append("/").append(pBelow[i]);
      int aNext = ::openat(aDir.fd, std::string(pBelow[i]).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (aNext < 0) {
        int aErrno = errno;
        if (isLinkAt(aDir.fd, pBelow[i])) return throughLinkError(pName, aWalked);
        return Fail(PathErrorText("open", pPath, aErrno));
      }
      ::close(aDir.fd);
      aDir.fd = aNext;
    }
    std::string aLeaf(pBelow.back());
    // O_TRUNC replaces a file already there, and O_NOFOLLOW keeps a link at the leaf from being
    // written through.
    aFile.fd = ::openat(aDir.fd, aLeaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, pMode);
    if (aFile.fd < 0) {
      int aErrno = errno;
      if (isLinkAt(aDir.fd, aLeaf)) return throughLinkError(pName, pPath);
      return Fail(PathErrorText("open", pPath, aErrno));
    }
  }
  zip_file_t* aEntry = zip_fopen_index(mArchive, pIndex, 0);
  if (!aEntry) return Fail(zip_strerror(mArchive));
  Error aResult;
  for (;;) {
    // Data passes through the shared buffer in chunks of up to sReadChunk bytes.
    zip_int64_t n = zip_fread(aEntry, mBuffer.data(), mBuffer.size());
    if (n < 0) {
      aResult = Fail(zip_file_strerror(aEntry));
      break;
    }
    if (n == 0) break;
    if (auto e = WriteAll(aFile.fd, std::string_view(mBuffer.data(), size_t(n)), pPath)) {
      aResult = e;
      break;
    }
  }
  zip_fclose(aEntry);
  if (aResult) return aResult;
  // The descriptor is taken out of FdCloser so close runs once and its error is returned.
  int aFd = aFile.fd;
  aFile.fd = -1;
  if (::close(aFd) != 0) return Fail(PathErrorText("close", pPath, errno));
  return {};
}

// A write-only libzip source on an open file descriptor, buffered, so the new
// archive goes straight into the file.
class ZipWriter::Sink {
 public:
  Sink(int pFd, std::string pPath) : mFd(pFd), mPath(std::move(pPath)) { zip_error_init(&mError); }
  ~Sink() { zip_error_fini(&mError); }

  // A static trampoline; pUser is the Sink given at creation.
  static zip_int64_t callback(void* pUser, void* pData, zip_uint64_t pLen, zip_source_cmd_t pCommand) {
    return static_cast<Sink*>(pUser)->handle(pData, pLen, pCommand);
  }

  bool failed() const { return !mWriteError.empty(); }
  const std::string& writeError() const { return mWriteError; }

 private:
  zip_int64_t handle(void* pData, zip_uint64_t pLen, zip_source_cmd_t pCommand) {
    switch (pCommand) {
      // Advertises the write commands, so libzip treats this source as a writable target.
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
      case ZIP_SOURCE_STAT:
        // A fresh file: libzip then starts a new archive without reading.
        zip_error_set(&mError, ZIP_ER_READ, ENOENT);
        return -1;
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
      case ZIP_SOURCE_BEGIN_WRITE:
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_REMOVE:
        // Commands with nothing to do here simply succeed.
        return 0;
      case ZIP_SOURCE_READ:
        // Reading yields no bytes.
        return 0;
      case ZIP_SOURCE_SEEK:
      case ZIP_SOURCE_TELL:
        return 0;
      case ZIP_SOURCE_ERROR:
        // Copies mError out in libzip's error form, for libzip to report.
        return zip_error_to_data(&mError, pData, pLen);
      case ZIP_SOURCE_WRITE:
        // Either all pLen bytes are taken or -1 is returned; a partial count is never reported.
        return write(static_cast<const char*>(pData), pLen) ? zip_int64_t(pLen) : -1;
      case ZIP_SOURCE_TELL_WRITE:
        // The write position is the buffer's file offset plus the bytes it holds.
        return zip_int64_t(mBufferStart + mUsed);
      case ZIP_SOURCE_SEEK_WRITE: {
        // Buffered bytes are written at the old position before moving.
        if (!flush()) return -1;
        // The new offset is worked out from the current one and mSize, which covers seeks relative
        // to the end.
        zip_int64_t aTo = zip_source_seek_compute_offset(zip_uint64_t(mBufferStart), mSize, pData, pLen, &mError);
        if (aTo < 0) return -1;
        mBufferStart = zip_uint64_t(aTo);
        return 0;
      }
      case ZIP_SOURCE_COMMIT_WRITE:
        return flush() ? 0 : -1;
      default:
        zip_error_set(&mError, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  bool write(const char* pData, zip_uint64_t pLen) {
    // When a write would overflow, the buffer is flushed, and a write of at least the buffer size
    // goes straight to the file. Example: with 4000 bytes held, a 200-byte write flushes them and
    // then buffers the 200.
    if (mUsed + pLen > sWriteBuffer) {
      if (!flush()) return false;
      if (pLen >= sWriteBuffer) return writeAt(pData, pLen);
    }
    std::memcpy(mBuffer + mUsed, pData, pLen);
    mUsed += pLen;
    return true;
  }

  bool flush() {
    if (mUsed == 0) return true;
    size_t aUsed = mUsed;
    // mUsed is cleared before writing, so a failed flush never writes the same bytes twice.
    mUsed = 0;
    return writeAt(mBuffer, aUsed);
  }

  // Writes at mBufferStart and advances it, so after a flush the buffer's offset is the end of
  // what was written.
  bool writeAt(const char* pData, zip_uint64_t pLen) {
    while (pLen > 0) {
      ssize_t n = ::pwrite(mFd, pData, pLen, off_t(mBufferStart));
      if (n < 0) {
        if (errno == EINTR) continue;
        mWriteError = PathErrorText("write", mPath, errno);
        zip_error_set(&mError, ZIP_ER_WRITE, errno);
        return false;
      }
      pData += n;
      pLen -= zip_uint64_t(n);
      mBufferStart += zip_uint64_t(n);
      // mSize tracks the furthest offset reached.
      if (mBufferStart > mSize) mSize = mBufferStart;
    }
    return true;
  }

  int mFd;
  std::string mPath;
  zip_error_t mError;
  std::string mWriteError;
  char mBuffer[sWriteBuffer];
  size_t mUsed = 0;
  zip_uint64_t mBufferStart = 0;  // file offset of mBuffer[0]
  // The furthest offset written, needed for seeks relative to the end.
  zip_uint64_t mSize = 0;
};

// The Sink copies pPath, and mPath takes it by move. The Sink must therefore be built first, which
// depends on the order of member declarations, not on this list.
ZipWriter::ZipWriter(int pFd, std::string pPath)
    : mSink(std::make_unique<Sink>(pFd, pPath)), mFd(pFd), mPath(std::move(pPath)) {}

ZipWriter::~ZipWriter() {
  // An archive never closed is discarded, so nothing more is written.
  if (mZip) zip_discard(mZip);
}

Result<std::unique_ptr<ZipWriter>> ZipWriter::Create(int pFd, const std::string& pPath) {
  std::unique_ptr<ZipWriter> aWriter(new ZipWriter(pFd, pPath));
  zip_error_t aError;
  zip_error_init(&aError);
  // The sink stays owned by the writer, and libzip holds only its pointer.
  zip_source_t* aTarget = zip_source_function_create(&Sink::callback, aWriter->mSink.get(), &aError);
  // With STAT failing, ZIP_CREATE makes libzip start a new, empty archive.
  aWriter->mZip = aTarget ? zip_open_from_source(aTarget, ZIP_CREATE | ZIP_TRUNCATE, &aError) : nullptr;
  if (!aWriter->mZip) {
    // On a failed open the source is freed here.
    if (aTarget) zip_source_free(aTarget);
    std::string aText = zip_error_strerror(&aError);
    zip_error_fini(&aError);
    return Fail(aText);
  }
  zip_error_fini(&aError);
  return aWriter;
}

Error ZipWriter::CopyEntry(const ZipArchive& pSource, size_t pIndex, const std::string& pName) {
  zip_t* aSource = pSource.mZip.get();
  zip_t* aTarget = mZip;
#if TV_HAVE_ZIP_SOURCE_ZIP_FILE
  // Compressed data is copied as it is, with no decompressing and compressing again.
  // TV_HAVE_ZIP_SOURCE_ZIP_FILE decides at build time which of the two calls exists.
  zip_source_t* aData = zip_source_zip_file(aTarget, aSource, pIndex, ZIP_FL_COMPRESSED, 0, -1, nullptr);
#else
  zip_source_t* aData = zip_source_zip(aTarget, aSource, pIndex, ZIP_FL_COMPRESSED, 0, -1);
#endif
  if (!aData) return Fail(zip_strerror(aTarget));
  zip_int64_t aAdded = zip_file_add(aTarget, pName.c_str(), aData, ZIP_FL_ENC_GUESS);
  if (aAdded < 0) {
    // The source is freed only when adding failed.
    zip_source_free(aData);
    return Fail(pName + ": " + zip_strerror(aTarget));
  }
  // Counted as soon as the entry is added, so Close knows libzip will write an archive.
  ++mAdded;
  auto aNew = zip_uint64_t(aAdded);
  zip_stat_t aStat;
  if (zip_stat_index(aSource, pIndex, 0, &aStat) != 0) return Fail(zip_strerror(aSource));
  // libzip takes stored data for uncompressed content and would deflate it
  // unless told to keep it stored; other methods are copied as they are.
  if ((aStat.valid & ZIP_STAT_COMP_METHOD) && aStat.comp_method == ZIP_CM_STORE &&
      zip_set_file_compression(aTarget, aNew, ZIP_CM_STORE, 0) != 0)
    return Fail(pName + ": " + zip_strerror(aTarget));
  zip_uint8_t aOS = 0;
  zip_uint32_t aAttributes = 0;
  // Attributes, time, comment and extra fields are copied one by one. Failing to read the
  // attributes just skips them.
  if (zip_file_get_external_attributes(aSource, pIndex, 0, &aOS, &aAttributes) == 0)
    zip_file_set_external_attributes(aTarget, aNew, 0, aOS, aAttributes);
  if (aStat.valid & ZIP_STAT_MTIME) zip_file_set_mtime(aTarget, aNew, aStat.mtime, 0);
  zip_uint32_t aCommentLen = 0;
  const char* aComment = zip_file_get_comment(aSource, pIndex, &aCommentLen, ZIP_FL_ENC_RAW);
  if (aComment && aCommentLen > 0) zip_file_set_comment(aTarget, aNew, aComment, zip_uint16_t(aCommentLen), 0);
  // Extra fields are copied separately from the local and the central header, since each may hold
  // different ones.
  for (zip_flags_t aWhere : {ZIP_FL_LOCAL, ZIP_FL_CENTRAL}) {
    zip_int16_t aFields = zip_file_extra_fields_count(aSource, pIndex, aWhere);
    for (zip_int16_t k = 0; k < aFields; k++) {
      zip_uint16_t aID = 0, aLen = 0;
      const zip_uint8_t* aField = zip_file_extra_field_get(aSource, pIndex, zip_uint16_t(k), &aID, &aLen, aWhere);
      if (!aField) return Fail(zip_strerror(aSource));
      if (zip_file_extra_field_set(aTarget, aNew, aID, ZIP_EXTRA_FIELD_NEW, aField, aLen, aWhere) < 0)
        return Fail(pName + ": " + zip_strerror(aTarget));
    }
  }
  return {};
}

Error ZipWriter::Close() {
  // A write error recorded by the sink is preferred over libzip's message. On failure mZip stays
  // set, so the destructor discards it.
  if (zip_close(mZip) != 0) return Fail(mSink->failed() ? mSink->writeError() : zip_strerror(mZip));
  mZip = nullptr;
  // libzip writes nothing at all for an archive without entries.
  if (mAdded == 0 && ::pwrite(mFd, sEmptyArchive, sizeof sEmptyArchive, 0) != sizeof sEmptyArchive)
    return Fail(PathErrorText("write", mPath, errno));
  return {};
}

}  // namespace platform
