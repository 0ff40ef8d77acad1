#include "registration/archive.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform/system.h"

namespace registration {

namespace {

// Nothing read whole from a package is anywhere near this; a larger size is a
// damaged or hostile archive.
constexpr zip_uint64_t sMaxEntrySize = 256u << 20;

std::string zipText(zip_error_t* pError) {
  std::string aText = zip_error_strerror(pError);
  if (!aText.empty()) aText[0] = (char)std::tolower((unsigned char)aText[0]);
  return "zip: " + aText;
}

std::string zipCodeText(int pCode) {
  zip_error_t aError;
  zip_error_init_with_code(&aError, pCode);
  std::string aText = zipText(&aError);
  zip_error_fini(&aError);
  return aText;
}

}  // namespace

void Archive::Closer::operator()(struct zip* p) const {
  if (p) zip_discard(p);
}

common::Result<Archive> Archive::Open(const std::string& pPath) {
  int aFd = open(pPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (aFd < 0) return common::Fail(platform::PathErrorText("open", pPath, errno));
  int aCode = 0;
  struct zip* aZip = zip_fdopen(aFd, ZIP_RDONLY, &aCode);
  if (!aZip) {
    close(aFd);
    return common::Fail(zipCodeText(aCode));
  }
  Archive aArchive;
  aArchive.mZip.reset(aZip);
  zip_int64_t aCount = zip_get_num_entries(aZip, 0);
  for (zip_int64_t i = 0; i < aCount; ++i) {
    const char* aName = zip_get_name(aZip, (zip_uint64_t)i, ZIP_FL_ENC_RAW);
    if (!aName) return common::Fail(zipText(zip_get_error(aZip)));
    aArchive.mNames.emplace_back(aName);
  }
  return aArchive;
}

common::Result<uint64_t> Archive::entrySize(size_t pIndex) const {
  if (pIndex >= mNames.size()) return common::Fail("zip: no entry " + std::to_string(pIndex));
  zip_stat_t aStat;
  zip_stat_init(&aStat);
  if (zip_stat_index(mZip.get(), pIndex, 0, &aStat) != 0) return common::Fail(zipText(zip_get_error(mZip.get())));
  if (!(aStat.valid & ZIP_STAT_SIZE)) return common::Fail("zip: entry " + mNames[pIndex] + " has no size");
  if (aStat.size > sMaxEntrySize) return common::Fail("zip: entry " + mNames[pIndex] + " is too large");
  return (uint64_t)aStat.size;
}

common::Error Archive::readInto(size_t pIndex, char* pData, uint64_t pSize) const {
  zip_file_t* aFile = zip_fopen_index(mZip.get(), pIndex, 0);
  if (!aFile) return common::Fail(zipText(zip_get_error(mZip.get())));
  uint64_t aDone = 0;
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
  zip_int64_t aTail = aDone == pSize ? zip_fread(aFile, &aExtra, 1) : 0;
  std::string aTailError = aTail < 0 ? zipText(zip_file_get_error(aFile)) : "";
  int aClose = zip_fclose(aFile);
  if (aDone != pSize || aTail > 0) return common::Fail("zip: entry " + mNames[pIndex] + " has a wrong size");
  if (!aTailError.empty()) return common::Fail(aTailError);
  if (aClose != 0) return common::Fail(zipCodeText(aClose));
  return {};
}

common::Result<std::string> Archive::Read(size_t pIndex) const {
  auto aSize = entrySize(pIndex);
  if (!aSize) return aSize.error();
  std::string aData(*aSize, '\0');
  if (auto e = readInto(pIndex, aData.data(), *aSize)) return e;
  return aData;
}

Archive::Buffer::Buffer(Buffer&& pOther) noexcept { *this = std::move(pOther); }

Archive::Buffer& Archive::Buffer::operator=(Buffer&& pOther) noexcept {
  std::swap(mData, pOther.mData);
  std::swap(mSize, pOther.mSize);
  std::swap(mMapped, pOther.mMapped);
  return *this;
}

Archive::Buffer::~Buffer() {
  if (mData) munmap(mData, mMapped);
}

common::Result<Archive::Buffer> Archive::ReadLarge(size_t pIndex) const {
  auto aSize = entrySize(pIndex);
  if (!aSize) return aSize.error();
  Buffer aBuffer;
  aBuffer.mMapped = std::max<size_t>(*aSize, 1);
  void* aMap = mmap(nullptr, aBuffer.mMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (aMap == MAP_FAILED) return common::Fail("zip: cannot allocate " + std::to_string(*aSize) + " bytes");
  madvise(aMap, aBuffer.mMapped, MADV_HUGEPAGE);
  aBuffer.mData = (char*)aMap;
  aBuffer.mSize = *aSize;
  if (auto e = readInto(pIndex, aBuffer.mData, *aSize)) return e;
  return aBuffer;
}

}  // namespace registration
