#include "sdk/universal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/replace_file.h"
#include "platform/system.h"

namespace sdk {
namespace {

using common::Error;
using common::Fail;
using common::Result;
using platform::PathErrorText;

const char sNativeFolder[] = "native.xcframework";
const char sBitcodeFolder[] = "bitcode.xcframework";
// The end-of-central-directory record alone: an archive without entries.
const char sEmptyArchive[22] = {'P', 'K', 5, 6};
constexpr size_t sReadChunk = 1 << 20;
constexpr size_t sWriteBuffer = 4096;

struct ArchiveCloser {
  void operator()(zip_t* p) const { zip_discard(p); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

std::string folderFor(bool pBitcode) { return pBitcode ? sBitcodeFolder : sNativeFolder; }

std::vector<std::string_view> splitName(std::string_view pName) {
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

bool isSimulatorSlice(std::string_view pSlice) { return pSlice.find("simulator") != std::string_view::npos; }

// The components left once "." and ".." are applied lexically, or nullopt
// when a ".." climbs above the start. Lexical, so no link on disk is followed.
std::optional<std::vector<std::string_view>> resolveBelow(std::span<const std::string_view> pComponents) {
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

Error outsideError(std::string_view pName, const std::string& pDestination) {
  return Fail("archive entry " + std::string(pName) + " would be written outside " + pDestination);
}

Error throughLinkError(std::string_view pName, const std::string& pLink) {
  return Fail("archive entry " + std::string(pName) + " would be written through the symbolic link " + pLink);
}

Result<ArchivePtr> openPackage(std::string_view pPackage) {
  zip_error_t aError;
  zip_error_init(&aError);
  // The source only points at the bytes; nothing is copied.
  zip_source_t* aSource = zip_source_buffer_create(pPackage.data(), pPackage.size(), 0, &aError);
  if (!aSource) {
    std::string aText = zip_error_strerror(&aError);
    zip_error_fini(&aError);
    return Fail(aText);
  }
  zip_t* aArchive = zip_open_from_source(aSource, ZIP_RDONLY, &aError);
  if (!aArchive) {
    zip_source_free(aSource);
    std::string aText = zip_error_strerror(&aError);
    zip_error_fini(&aError);
    return Fail(aText);
  }
  zip_error_fini(&aError);
  return ArchivePtr(aArchive);
}

// Unix permission bits when the archive has them, else the usual defaults
// for entries made elsewhere (read-only flag honoured).
unsigned entryPermissions(zip_t* pArchive, zip_uint64_t pIndex, bool pIsDirectory) {
  zip_uint8_t aOS = 0;
  zip_uint32_t aAttributes = 0;
  if (zip_file_get_external_attributes(pArchive, pIndex, 0, &aOS, &aAttributes) == 0 &&
      (aOS == ZIP_OPSYS_UNIX || aOS == ZIP_OPSYS_OS_X) && (aAttributes >> 16) != 0)
    return (aAttributes >> 16) & 0777;
  unsigned aMode = pIsDirectory ? 0777 : 0666;
  if (aAttributes & 0x01) aMode &= ~0222u;
  return aMode;
}

Error mkdirAll(const std::string& pPath, unsigned pMode) {
  struct stat aStat {};
  if (::stat(pPath.c_str(), &aStat) == 0) {
    if (S_ISDIR(aStat.st_mode)) return {};
    return Fail(PathErrorText("mkdir", pPath, ENOTDIR));
  }
  size_t aEnd = pPath.find_last_not_of('/');
  size_t aSlash = aEnd == std::string::npos ? std::string::npos : pPath.rfind('/', aEnd);
  if (aSlash != std::string::npos && aSlash > 0)
    if (auto e = mkdirAll(pPath.substr(0, aSlash), pMode)) return e;
  if (::mkdir(pPath.c_str(), pMode) != 0) {
    int aErrno = errno;
    if (::stat(pPath.c_str(), &aStat) == 0 && S_ISDIR(aStat.st_mode)) return {};
    return Fail(PathErrorText("mkdir", pPath, aErrno));
  }
  return {};
}

bool isLinkAt(int pDirFd, std::string_view pName) {
  struct stat aStat {};
  return ::fstatat(pDirFd, std::string(pName).c_str(), &aStat, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(aStat.st_mode);
}

// Writes entries below one folder, built at pRoot and named pDestination in
// messages. Every step below the folder is opened without following links, so
// nothing lands outside it.
class Extractor {
 public:
  Extractor(zip_t* pArchive, std::string pRoot, std::string pDestination)
      : mArchive(pArchive), mRoot(std::move(pRoot)), mDestination(std::move(pDestination)), mBuffer(sReadChunk) {}

  // Writes entry pIndex at the destination joined with pComponents.
  Error unzipFile(zip_uint64_t pIndex, std::string_view pName, std::span<const std::string_view> pComponents) {
    bool aIsDirectory = !pName.empty() && pName.back() == '/';
    auto aBelow = resolveBelow(pComponents);
    if (!aBelow) return outsideError(pName, mDestination);
    unsigned aMode = entryPermissions(mArchive, pIndex, aIsDirectory);
    std::string aPath = mDestination;
    for (auto c : *aBelow) aPath.append("/").append(c);
    if (aIsDirectory) return makeDirectory(pName, *aBelow, aMode);
    return writeFile(pIndex, pName, *aBelow, aPath, aMode);
  }

 private:
  Error makeDirectory(std::string_view pName, const std::vector<std::string_view>& pBelow, unsigned pMode) {
    // Its parent is the temporary holder, which exists.
    if (::mkdir(mRoot.c_str(), pMode) != 0 && errno != EEXIST) return Fail(PathErrorText("mkdir", mDestination, errno));
    FdCloser aDir{::open(mRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (aDir.fd < 0) return Fail(PathErrorText("open", mDestination, errno));
    std::string aPath = mDestination;
    for (auto c : pBelow) {
      aPath.append("/").append(c);
      std::string aName(c);
      if (::mkdirat(aDir.fd, aName.c_str(), pMode) != 0 && errno != EEXIST)
        return Fail(PathErrorText("mkdir", aPath, errno));
      int aNext = ::openat(aDir.fd, aName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (aNext < 0) {
        int aErrno = errno;
        if (isLinkAt(aDir.fd, c)) return throughLinkError(pName, aPath);
        return Fail(PathErrorText("mkdir", aPath, aErrno == ELOOP ? ENOTDIR : aErrno));
      }
      ::close(aDir.fd);
      aDir.fd = aNext;
    }
    return {};
  }

  Error writeFile(zip_uint64_t pIndex, std::string_view pName, const std::vector<std::string_view>& pBelow,
                  const std::string& pPath, unsigned pMode) {
    FdCloser aFile;
    if (pBelow.empty()) {
      aFile.fd = ::open(mRoot.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, pMode);
      if (aFile.fd < 0) return Fail(PathErrorText("open", pPath, errno));
    } else {
      FdCloser aDir{::open(mRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
      if (aDir.fd < 0) return Fail(PathErrorText("open", pPath, errno));
      std::string aWalked = mDestination;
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
      zip_int64_t n = zip_fread(aEntry, mBuffer.data(), mBuffer.size());
      if (n < 0) {
        aResult = Fail(zip_file_strerror(aEntry));
        break;
      }
      if (n == 0) break;
      if (auto e = platform::WriteAll(aFile.fd, std::string_view(mBuffer.data(), size_t(n)), pPath)) {
        aResult = e;
        break;
      }
    }
    zip_fclose(aEntry);
    if (aResult) return aResult;
    int aFd = aFile.fd;
    aFile.fd = -1;
    if (::close(aFd) != 0) return Fail(PathErrorText("close", pPath, errno));
    return {};
  }


  zip_t* mArchive;
  std::string mRoot;
  std::string mDestination;
  std::vector<char> mBuffer;
};

// Extracts the entries that pSelect maps to components below the destination
// into a folder beside it, which takes its place once complete.
template <class Select>
Error extractSelected(std::string_view pPackage, const std::string& pDestination, Select pSelect) {
  auto aArchive = openPackage(pPackage);
  if (!aArchive) return aArchive.error();
  zip_t* za = aArchive->get();
  if (size_t aSlash = pDestination.find_last_not_of('/'); aSlash != std::string::npos) {
    aSlash = pDestination.rfind('/', aSlash);
    if (aSlash != std::string::npos && aSlash > 0)
      if (auto e = mkdirAll(pDestination.substr(0, aSlash), 0777)) return e;
  }
  auto aFolder = platform::ReplacementFolder::Open(pDestination);
  if (!aFolder) return aFolder.error();
  Extractor aExtractor(za, aFolder->BuildPath(), pDestination);
  zip_int64_t aCount = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < aCount; i++) {
    const char* aName = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (!aName) return Fail(zip_strerror(za));
    auto aComponents = splitName(aName);
    std::optional<size_t> aFrom = pSelect(aComponents);
    if (!aFrom) continue;
    std::span<const std::string_view> aRest(aComponents.data() + *aFrom, aComponents.size() - *aFrom);
    if (auto e = aExtractor.unzipFile(zip_uint64_t(i), aName, aRest)) return e;
  }
  return aFolder->Commit();
}

// A write-only libzip source on an open file descriptor, buffered, so the new
// archive goes straight into the file.
class FileSink {
 public:
  FileSink(int pFd, std::string pPath) : mFd(pFd), mPath(std::move(pPath)) { zip_error_init(&mError); }
  ~FileSink() { zip_error_fini(&mError); }

  static zip_int64_t callback(void* pUser, void* pData, zip_uint64_t pLen, zip_source_cmd_t pCommand) {
    return static_cast<FileSink*>(pUser)->handle(pData, pLen, pCommand);
  }

  bool failed() const { return !mWriteError.empty(); }
  const std::string& writeError() const { return mWriteError; }

 private:
  zip_int64_t handle(void* pData, zip_uint64_t pLen, zip_source_cmd_t pCommand) {
    switch (pCommand) {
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
        return 0;
      case ZIP_SOURCE_READ:
        return 0;
      case ZIP_SOURCE_SEEK:
      case ZIP_SOURCE_TELL:
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&mError, pData, pLen);
      case ZIP_SOURCE_WRITE:
        return write(static_cast<const char*>(pData), pLen) ? zip_int64_t(pLen) : -1;
      case ZIP_SOURCE_TELL_WRITE:
        return zip_int64_t(mBufferStart + mUsed);
      case ZIP_SOURCE_SEEK_WRITE: {
        if (!flush()) return -1;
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
    mUsed = 0;
    return writeAt(mBuffer, aUsed);
  }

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
  zip_uint64_t mSize = 0;
};

// Adds entry pIndex of pSource to pTarget under pName, its stored data taken
// as it is, so nothing is decompressed or compressed again.
Error copyZipFile(zip_t* pTarget, zip_t* pSource, zip_uint64_t pIndex, const std::string& pName) {
  zip_source_t* aData = zip_source_zip(pTarget, pSource, pIndex, ZIP_FL_COMPRESSED, 0, -1);
  if (!aData) return Fail(zip_strerror(pTarget));
  zip_int64_t aAdded = zip_file_add(pTarget, pName.c_str(), aData, ZIP_FL_ENC_GUESS);
  if (aAdded < 0) {
    zip_source_free(aData);
    return Fail(pName + ": " + zip_strerror(pTarget));
  }
  auto aNew = zip_uint64_t(aAdded);
  zip_stat_t aStat;
  if (zip_stat_index(pSource, pIndex, 0, &aStat) != 0) return Fail(zip_strerror(pSource));
  // libzip takes stored data for uncompressed content and would deflate it
  // unless told to keep it stored; other methods are copied as they are.
  if ((aStat.valid & ZIP_STAT_COMP_METHOD) && aStat.comp_method == ZIP_CM_STORE &&
      zip_set_file_compression(pTarget, aNew, ZIP_CM_STORE, 0) != 0)
    return Fail(pName + ": " + zip_strerror(pTarget));
  zip_uint8_t aOS = 0;
  zip_uint32_t aAttributes = 0;
  if (zip_file_get_external_attributes(pSource, pIndex, 0, &aOS, &aAttributes) == 0)
    zip_file_set_external_attributes(pTarget, aNew, 0, aOS, aAttributes);
  if (aStat.valid & ZIP_STAT_MTIME)
    zip_file_set_mtime(pTarget, aNew, aStat.mtime, 0);
  zip_uint32_t aCommentLen = 0;
  const char* aComment = zip_file_get_comment(pSource, pIndex, &aCommentLen, ZIP_FL_ENC_RAW);
  if (aComment && aCommentLen > 0) zip_file_set_comment(pTarget, aNew, aComment, zip_uint16_t(aCommentLen), 0);
  for (zip_flags_t aWhere : {ZIP_FL_LOCAL, ZIP_FL_CENTRAL}) {
    zip_int16_t aFields = zip_file_extra_fields_count(pSource, pIndex, aWhere);
    for (zip_int16_t k = 0; k < aFields; k++) {
      zip_uint16_t aID = 0, aLen = 0;
      const zip_uint8_t* aField = zip_file_extra_field_get(pSource, pIndex, zip_uint16_t(k), &aID, &aLen, aWhere);
      if (!aField) return Fail(zip_strerror(pSource));
      if (zip_file_extra_field_set(pTarget, aNew, aID, ZIP_EXTRA_FIELD_NEW, aField, aLen, aWhere) < 0)
        return Fail(pName + ": " + zip_strerror(pTarget));
    }
  }
  return {};
}

}  // namespace

common::Error writeXCFrameworkFromUniversal(std::string_view pPackage, const std::string& pDestination,
                                            bool pBitcode) {
  std::string aFolder = folderFor(pBitcode);
  return extractSelected(pPackage, pDestination,
                         [&](const std::vector<std::string_view>& c) -> std::optional<size_t> {
                           if (c.size() >= 2 && c[0] == aFolder) return 1;
                           return std::nullopt;
                         });
}

common::Error writeFrameworkFromUniversal(std::string_view pPackage, const std::string& pDestination, bool pBitcode,
                                          bool pSimulator) {
  std::string aFolder = folderFor(pBitcode);
  return extractSelected(pPackage, pDestination,
                         [&](const std::vector<std::string_view>& c) -> std::optional<size_t> {
                           if (c.size() >= 3 && c[0] == aFolder && isSimulatorSlice(c[1]) == pSimulator) return 3;
                           return std::nullopt;
                         });
}

common::Error writeZipFromUniversal(std::string_view pPackage, const std::string& pDestination, bool pBitcode,
                                    bool pSimulator) {
  auto aSource = openPackage(pPackage);
  if (!aSource) return aSource.error();
  zip_t* aIn = aSource->get();
  auto aFile = platform::ReplacementFile::Open(pDestination, 0666);
  if (!aFile) return aFile.error();

  FileSink aSink(aFile->fd(), pDestination);
  zip_error_t aError;
  zip_error_init(&aError);
  zip_source_t* aTarget = zip_source_function_create(&FileSink::callback, &aSink, &aError);
  zip_t* aOutRaw = aTarget ? zip_open_from_source(aTarget, ZIP_CREATE | ZIP_TRUNCATE, &aError) : nullptr;
  if (!aOutRaw) {
    if (aTarget) zip_source_free(aTarget);
    std::string aText = zip_error_strerror(&aError);
    zip_error_fini(&aError);
    return Fail(aText);
  }
  zip_error_fini(&aError);
  ArchivePtr aOut(aOutRaw);

  std::string aFolder = folderFor(pBitcode);
  size_t aCopied = 0;
  zip_int64_t aCount = zip_get_num_entries(aIn, 0);
  for (zip_int64_t i = 0; i < aCount; i++) {
    const char* aName = zip_get_name(aIn, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (!aName) return Fail(zip_strerror(aIn));
    auto c = splitName(aName);
    if (c.size() < 4 || c[0] != aFolder || isSimulatorSlice(c[1]) != pSimulator) continue;
    // The new name must stay inside the archive for whoever extracts it.
    std::span<const std::string_view> aRest(c.data() + 2, c.size() - 2);
    if (aRest.front().empty() || !resolveBelow(aRest)) return outsideError(aName, pDestination);
    std::string aNewName(aRest.front());
    for (size_t k = 1; k < aRest.size(); k++) aNewName.append("/").append(aRest[k]);
    if (auto e = copyZipFile(aOut.get(), aIn, zip_uint64_t(i), aNewName)) return e;
    aCopied++;
  }
  // Writes every entry and the central directory.
  if (zip_close(aOut.get()) != 0) {
    std::string aText = aSink.failed() ? aSink.writeError() : zip_strerror(aOut.get());
    return Fail(aText);
  }
  aOut.release();
  if (aCopied == 0 && ::pwrite(aFile->fd(), sEmptyArchive, sizeof sEmptyArchive, 0) != sizeof sEmptyArchive)
    return Fail(PathErrorText("write", pDestination, errno));
  return aFile->Commit();
}

}  // namespace sdk
