// Reading an APK's tail: where the signing block starts, if there is one.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "common/error.h"
#include "platform/system.h"

namespace registration {

// A file read with absolute seeks and exact reads, as the block search needs.
class ExactFile {
 public:
  ~ExactFile() {
    if (mFd >= 0) close(mFd);
  }
  common::Error Open(const std::string& pPath) {
    mFd = open(pPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (mFd < 0) return common::Fail(platform::PathErrorText("open", pPath, errno));
    struct stat aSt {};
    if (fstat(mFd, &aSt) != 0) return common::Fail(platform::PathErrorText("stat", pPath, errno));
    mSize = (int64_t)aSt.st_size;
    return {};
  }
  int64_t Size() const { return mSize; }
  bool SeekTo(int64_t pPos) { return pPos >= 0 && lseek(mFd, (off_t)pPos, SEEK_SET) == (off_t)pPos; }
  bool Skip(int64_t pCount) { return pCount >= 0 && lseek(mFd, (off_t)pCount, SEEK_CUR) >= 0; }
  // Exactly pCount bytes from the current position, or false.
  bool Read(size_t pCount, std::string& pOut) {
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

 private:
  int mFd = -1;
  int64_t mSize = 0;
};


}  // namespace registration
