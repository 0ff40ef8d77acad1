// ZIP archives, on libzip: package files read by entry (APK, IPA), the end
// record that places an APK's signing block, and archives in memory that are
// extracted below a folder or copied entry by entry into a new archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

struct zip;

namespace platform {

// ---- Package files ----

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
// is then left to libzip (and its error texts). Read here because libzip
// gives neither where an entry's data lies nor a cheap open of a large
// directory.
std::optional<std::vector<ZipEntry>> ReadCentralDirectory(std::string_view pFile, std::vector<std::string>& pNames);

// Where the data of pEntry begins in pFile, from its local header; nullopt
// when the header is missing or the data would run past the directory.
std::optional<uint64_t> ZipEntryDataOffset(std::string_view pFile, const ZipEntry& pEntry);

// A package file, mapped read-only: only the directory and the entries asked
// for are ever touched.
// Closes a libzip archive without writing it.
struct ZipDiscard {
  void operator()(struct zip* p) const;
};

class ZipFile {
 public:
  // File system errors as "open <path>: <reason>", archive errors as "zip: <reason>".
  static Result<ZipFile> Open(const std::string& pPath);

  ZipFile() = default;
  ZipFile(ZipFile&& pOther) noexcept;
  ZipFile& operator=(ZipFile&& pOther) noexcept;
  ~ZipFile();

  // Entry names as stored, in central directory order.
  const std::vector<std::string>& Names() const { return mNames; }
  // The whole decompressed entry; its stored size and checksum must hold.
  Result<std::string> Read(size_t pIndex) const;

  // An entry's bytes for a reader that needs only parts of them: a stored
  // entry is its range of the mapping (pages are read when touched, and its
  // checksum is not computed, so a lookup in a large table costs what it
  // reads), any other entry is read whole as Read does. The view lives as
  // long as the file and the Bytes.
  class Bytes {
   public:
    std::string_view View() const { return mIsOwned ? std::string_view(mOwned) : mView; }

   private:
    friend class ZipFile;
    bool mIsOwned = false;
    std::string mOwned;
    std::string_view mView;  // into the mapping, when not owned
  };
  Result<Bytes> ReadView(size_t pIndex) const;

  // Where ReadView gives a stored entry's range of the file: the file offset
  // of the entry's data, for reading small pieces with pread, which costs less
  // than touching thousands of pages of the mapping.
  std::optional<uint64_t> StoredDataOffset(size_t pIndex) const;
  int Descriptor() const { return mFd; }

 private:
  Error readInto(size_t pIndex, char* pData, uint64_t pSize) const;
  bool readDirect(size_t pIndex, char* pData, uint64_t pSize) const;
  Error zipReadInto(size_t pIndex, char* pData, uint64_t pSize) const;
  Result<uint64_t> entrySize(size_t pIndex) const;
  Error openZip() const;
  std::string_view file() const { return {(const char*)mFile, mFileSize}; }

  int mFd = -1;
  void* mFile = nullptr;  // the whole file, mapped read-only
  size_t mFileSize = 0;
  std::vector<std::string> mNames;
  std::vector<ZipEntry> mEntries;
  bool mDirect = false;  // mEntries read here, not by libzip
  // libzip, opened at once for archives that ReadCentralDirectory leaves to
  // it, else only when an entry has to be read through it.
  mutable std::unique_ptr<struct zip, ZipDiscard> mZip;
};

// A file read with absolute seeks and exact reads.
class ExactFile {
 public:
  ExactFile() = default;
  ExactFile(const ExactFile&) = delete;
  ExactFile& operator=(const ExactFile&) = delete;
  ~ExactFile();
  // "open <path>: <reason>" or "stat <path>: <reason>".
  Error Open(const std::string& pPath);
  int64_t Size() const { return mSize; }
  bool SeekTo(int64_t pPos);
  bool Skip(int64_t pCount);
  // Exactly pCount bytes from the current position, or false.
  bool Read(size_t pCount, std::string& pOut);

 private:
  int mFd = -1;
  int64_t mSize = 0;
};

// Where the central directory of the archive in pFile begins, from the end
// record, checked against the directory's first signature. libzip reads the
// same record but does not give the offset, which an APK's signing block
// ends at. The end record is searched for from the file's end back over the
// longest comment it may have.
Result<int64_t> FindCentralDirectory(ExactFile& pFile);

// ---- Archives in memory ----

// An archive read by libzip from bytes that outlive it; errors are libzip's texts.
class ZipArchive {
 public:
  static Result<ZipArchive> FromBytes(std::string_view pBytes);

  size_t Count() const;
  // The name of entry pIndex as stored.
  Result<std::string_view> Name(size_t pIndex) const;

 private:
  friend class ZipExtractor;
  friend class ZipWriter;
  std::unique_ptr<struct zip, ZipDiscard> mZip;
};

// An entry name's components between its slashes ("a/b/" gives a, b and "").
std::vector<std::string_view> SplitZipName(std::string_view pName);

// The components left once "." and ".." are applied lexically, or nullopt
// when a ".." climbs above the start. Lexical, so no link on disk is followed.
std::optional<std::vector<std::string_view>> ResolveBelow(std::span<const std::string_view> pComponents);

// "archive entry <name> would be written outside <destination>".
Error OutsideError(std::string_view pName, const std::string& pDestination);

// Creates the folders above pPath that are missing ("mkdir <path>: <reason>").
Error MakeParentFolders(const std::string& pPath);

// Writes entries below one folder, built at pRoot and named pDestination in
// messages. Every step below the folder is opened without following links, so
// nothing lands outside it; an entry that would is refused.
class ZipExtractor {
 public:
  ZipExtractor(const ZipArchive& pArchive, std::string pRoot, std::string pDestination);

  // Writes entry pIndex (named pName) at the destination joined with
  // pComponents: a folder when the name ends in '/', else a file, with the
  // entry's Unix permissions or the usual defaults.
  Error Extract(size_t pIndex, std::string_view pName, std::span<const std::string_view> pComponents);

 private:
  Error makeDirectory(std::string_view pName, const std::vector<std::string_view>& pBelow, unsigned pMode);
  Error writeFile(size_t pIndex, std::string_view pName, const std::vector<std::string_view>& pBelow,
                  const std::string& pPath, unsigned pMode);

  struct zip* mArchive;
  std::string mRoot;
  std::string mDestination;
  std::vector<char> mBuffer;
};

// A new archive written straight into an open file.
class ZipWriter {
 public:
  // pPath names the file in messages ("write <path>: <reason>").
  static Result<std::unique_ptr<ZipWriter>> Create(int pFd, const std::string& pPath);
  ~ZipWriter();

  // Adds entry pIndex of pSource under pName, its stored data taken as it is
  // (nothing is decompressed or compressed again), with its method, time,
  // attributes, comment and extra fields.
  Error CopyEntry(const ZipArchive& pSource, size_t pIndex, const std::string& pName);
  // Writes the entries and the central directory; an archive without entries
  // is the end record alone.
  Error Close();

 private:
  class Sink;
  ZipWriter(int pFd, std::string pPath);
  std::unique_ptr<Sink> mSink;
  struct zip* mZip = nullptr;
  int mFd;
  std::string mPath;
  size_t mAdded = 0;
};

}  // namespace platform
