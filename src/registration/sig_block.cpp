/*
 * Finds where an APK's signing block begins by reading backward from the zip central directory.
 * The 24 bytes just before it hold the block size and a 16-byte magic. When the magic matches, the
 * size is read again at the block's start and must agree. Without the magic, the file size is
 * returned with Found false.
 */
#include "platform/zip.h"
#include "registration/registration.h"

namespace registration {

namespace {

const std::string sV2SignatureMagic = "APK Sig Block 42";

constexpr int64_t sSigBlockTrailerSize = 24;  // 64-bit size and the 16-byte magic

// Folds from the last byte down, so the first byte is least significant: "\x01\x02" gives 0x0201.
uint64_t littleEndian(const std::string& pBytes) {
  uint64_t aValue = 0;
  for (size_t i = pBytes.size(); i-- > 0;) aValue = (aValue << 8) | (unsigned char)pBytes[i];
  return aValue;
}

}  // namespace

// The signing block ends where the central directory begins.
common::Result<SigBlockStart> GetAPKV2SigBlockStart(const std::string& pPath) {
  platform::ExactFile aFile;
  if (auto e = aFile.Open(pPath)) return e;
  auto aCentral = platform::FindCentralDirectory(aFile);
  if (!aCentral) return aCentral.error();
  const int64_t aCentralDir = *aCentral;
  std::string aBytes;

  if (!aFile.SeekTo(aCentralDir - sSigBlockTrailerSize))
    return common::Fail("error seeking to start of V2 signature block");
  if (!aFile.Read(8, aBytes)) return common::Fail("error reading V2 signature size");
  const uint64_t aBlockSize = littleEndian(aBytes);
  if (!aFile.Read(16, aBytes)) return common::Fail("error reading V2 signature magic number");
  if (aBytes != sV2SignatureMagic) return SigBlockStart{aFile.Size(), false};

  // The leading size field sits 8 bytes before what the size counts.
  if (aBlockSize > (uint64_t)aCentralDir || (uint64_t)aCentralDir - aBlockSize < 8)
    return common::Fail("error seeking to start of V2 signature block");
  // e.g. a size of 4096 with the central directory at 10000 puts the start at 5896.
  const int64_t aStart = aCentralDir - (int64_t)aBlockSize - 8;
  if (!aFile.SeekTo(aStart)) return common::Fail("error seeking to start of V2 signature block");
  if (!aFile.Read(8, aBytes)) return common::Fail("error reading block size in V2 signature block");
  if (littleEndian(aBytes) != aBlockSize) return common::Fail("V2 signature block size mismatch");
  return SigBlockStart{aStart, true};
}

}  // namespace registration
