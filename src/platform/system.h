// Small operating-system facilities: errno texts, home directory, time formatting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// The system's message for an errno value, in lower case ("permission denied").
std::string ErrnoText(int pErrno);
// "<op> <path>: <errno text>", the usual form of a failed file operation.
std::string PathErrorText(const std::string& pOp, const std::string& pPath, int pErrno);
// Writes all of pData to pFd, however the system splits it; pPath names the
// file in the error ("write <path>: <reason>").
Error WriteAll(int pFd, std::string_view pData, const std::string& pPath);

Result<std::string> HomeDirectory();

// Local time as "YYYY-MM-DD hh:mm:ss".
std::string FormatLocalTime(int64_t pUnixSeconds);
// Local time as "YYYY-MM-DD hh:mm:ss ZONE".
std::string FormatLocalTimeZone(int64_t pUnixSeconds);
// UTC time as "YYYY-MM-DD hh:mm:ss".
std::string FormatUTCTime(int64_t pUnixSeconds);

int64_t NowUnix();

// An RFC 3339 time stamp ("2023-12-15T11:34:44.123Z", "...+01:00") as Unix
// seconds (fractions dropped); nullopt when it is not one.
std::optional<int64_t> ParseRFC3339(std::string_view pText);

Result<std::string> ReadWholeFile(const std::string& pPath);

// The contents of the regular file at pPath (a link to one is followed) of
// at most pLimit bytes. Anything else fails at once, without blocking:
// "read <path>: not a regular file", "read <path>: larger than <n> MiB".
Result<std::string> ReadRegularFile(const std::string& pPath, size_t pLimit);

// A path's last element: what follows its last slash or backslash.
std::string PathLeaf(const std::string& pPath);

// The file a path names: the target of a symbolic link at pPath (also when
// the link dangles), else pPath itself.
std::string ResolveLinkTarget(const std::string& pPath);

// An exclusive advisory lock on pLockPath (created 0600 and never written),
// held until the object goes. A run killed while holding it releases it with
// its process. After pWaitNoticeMs of waiting pOnWait is called once and the
// wait goes on.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock(FileLock&& pOther) noexcept : mFd(pOther.mFd) { pOther.mFd = -1; }
  ~FileLock();
  static Result<FileLock> Acquire(const std::string& pLockPath, int pWaitNoticeMs, void (*pOnWait)(const std::string&));

 private:
  int mFd = -1;
};

}  // namespace platform
