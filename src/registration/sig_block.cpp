#include "registration/sig_block.h"

#include <cerrno>

#include "platform/system.h"
#include "registration/registration.h"

namespace registration {

namespace {

const std::string sCentralDirBlockMagic("PK\x05\x06", 4);
const std::string sCentralDirStartMagic("PK\x01\x02", 4);
const std::string sV2SignatureMagic = "APK Sig Block 42";

constexpr int64_t sEndOfCentralDirSize = 22;
constexpr int sEndOfCentralDirTries = 8193;
constexpr int64_t sCentralDirOffsetField = 16;
constexpr int64_t sSigBlockTrailerSize = 24;  // 64-bit size and the 16-byte magic

uint64_t littleEndian(const std::string& pBytes) {
  uint64_t aValue = 0;
  for (size_t i = pBytes.size(); i-- > 0;) aValue = (aValue << 8) | (unsigned char)pBytes[i];
  return aValue;
}

}  // namespace

common::Result<SigBlockStart> GetAPKV2SigBlockStart(const std::string& pPath) {
  ExactFile aFile;
  if (auto e = aFile.Open(pPath)) return e;
  std::string aBytes;

  const int64_t aLast = aFile.Size() - sEndOfCentralDirSize;
  int64_t aRecord = -1;
  for (int i = 0; i < sEndOfCentralDirTries; ++i) {
    if (!aFile.SeekTo(aLast - i)) return common::Fail("error seeking while looking for central directory block");
    if (!aFile.Read(4, aBytes)) return common::Fail("error reading while looking for central directory block");
    if (aBytes == sCentralDirBlockMagic) {
      aRecord = aLast - i;
      break;
    }
  }
  if (aRecord < 0) return common::Fail("maximum search iterations reached looking for central directory block");

  if (!aFile.SeekTo(aRecord + sCentralDirOffsetField)) return common::Fail("error seeking central directory block");
  if (!aFile.Read(4, aBytes)) return common::Fail("error reading central directory block");
  const int64_t aCentralDir = (int64_t)littleEndian(aBytes);

  if (!aFile.SeekTo(aCentralDir)) return common::Fail("error seeking to start of central directory");
  if (!aFile.Read(4, aBytes)) return common::Fail("error reading central directory signature");
  if (aBytes != sCentralDirStartMagic) return common::Fail("central directory start magic number incorrect");

  if (!aFile.SeekTo(aCentralDir - sSigBlockTrailerSize))
    return common::Fail("error seeking to start of V2 signature block");
  if (!aFile.Read(8, aBytes)) return common::Fail("error reading V2 signature size");
  const uint64_t aBlockSize = littleEndian(aBytes);
  if (!aFile.Read(16, aBytes)) return common::Fail("error reading V2 signature magic number");
  if (aBytes != sV2SignatureMagic) return SigBlockStart{aFile.Size(), false};

  // The leading size field sits 8 bytes before what the size counts.
  if (aBlockSize > (uint64_t)aCentralDir || (uint64_t)aCentralDir - aBlockSize < 8)
    return common::Fail("error seeking to start of V2 signature block");
  const int64_t aStart = aCentralDir - (int64_t)aBlockSize - 8;
  if (!aFile.SeekTo(aStart)) return common::Fail("error seeking to start of V2 signature block");
  if (!aFile.Read(8, aBytes)) return common::Fail("error reading block size in V2 signature block");
  if (littleEndian(aBytes) != aBlockSize) return common::Fail("V2 signature block size mismatch");
  return SigBlockStart{aStart, true};
}

}  // namespace registration
