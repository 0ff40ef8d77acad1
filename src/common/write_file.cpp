/*
 * Writes pData to pPath, creating the file with pMode or truncating it, and loops over partial
 * writes. An interrupted write is retried, and errno is saved before close so the write's own
 * error is reported.
 */
#include "common/write_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system.h"

namespace common {

Error WriteFile(const std::string& pPath, std::string_view pData, unsigned pMode) {
  int aFd = ::open(pPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, pMode);
  if (aFd < 0) return Fail(platform::PathErrorText("open", pPath, errno));
  size_t aDone = 0;
  while (aDone < pData.size()) {
    ssize_t n = ::write(aFd, pData.data() + aDone, pData.size() - aDone);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(aFd);
      return Fail(platform::PathErrorText("write", pPath, e));
    }
    aDone += size_t(n);
  }
  // close can report a failure of earlier writes, so its result is checked too.
  if (::close(aFd) != 0) return Fail(platform::PathErrorText("close", pPath, errno));
  return {};
}

}  // namespace common
