/*
 * Thin POSIX helpers for the rest of the program: readable errno texts, the home directory, time
 * formatting and RFC 3339 parsing, whole-file reads with a size limit, path helpers and an
 * exclusive lock on a file. Failures come back as Result or Error values whose texts are built by
 * PathErrorText as "op path: reason". The two file readers share readToEnd, which closes the
 * descriptor on every path. FileLock owns the locked descriptor, and the lock lasts until that
 * descriptor is closed.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace platform {

// Lowercases the first letter so the text reads well after a colon, but leaves it alone when the
// second letter is also a capital, as in an acronym.
std::string ErrnoText(int pErrno) {
  std::string aText = std::strerror(pErrno);
  if (!aText.empty() && std::isupper((unsigned char)aText[0]) &&
      !(aText.size() > 1 && std::isupper((unsigned char)aText[1])))
    aText[0] = (char)std::tolower((unsigned char)aText[0]);
  return aText;
}

std::string PathErrorText(const std::string& pOp, const std::string& pPath, int pErrno) {
  return pOp + " " + pPath + ": " + ErrnoText(pErrno);
}

Result<std::string> HomeDirectory() {
  const char* aHome = std::getenv("HOME");
  // A HOME that is set but empty fails straight away; only an unset HOME consults the password
  // database.
  if (aHome && *aHome) return std::string(aHome);
  if (aHome == nullptr) {
    struct passwd aPw, *aResult = nullptr;
    std::vector<char> aBuf(16384);
#ifdef TOLVANE_STATIC
    // A static binary reads the file itself: NSS would load modules built
    // for another glibc than its own.
    if (FILE* aFile = std::fopen("/etc/passwd", "re")) {
      // Scans entries until one has the caller's uid; aResult is reset on each mismatch so that
      // running out of entries leaves it null.
      while (fgetpwent_r(aFile, &aPw, aBuf.data(), aBuf.size(), &aResult) == 0 && aResult->pw_uid != getuid())
        aResult = nullptr;
      std::fclose(aFile);
    }
    if (aResult && aResult->pw_dir && *aResult->pw_dir) return std::string(aResult->pw_dir);
#else
    if (getpwuid_r(getuid(), &aPw, aBuf.data(), aBuf.size(), &aResult) == 0 && aResult && aResult->pw_dir &&
        *aResult->pw_dir)
      return std::string(aResult->pw_dir);
#endif
  }
  return Fail("$HOME is not defined");
}

namespace {
// Both date and time use fixed-width fields; %Z adds the zone abbreviation only for
// FormatLocalTimeZone.
std::string formatTime(int64_t pUnixSeconds, bool pLocal, bool pZone) {
  time_t aTime = (time_t)pUnixSeconds;
  struct tm aTm {};
  if (pLocal) localtime_r(&aTime, &aTm);
  else gmtime_r(&aTime, &aTm);
  char aBuf[96];
  strftime(aBuf, sizeof aBuf, pZone ? "%Y-%m-%d %H:%M:%S %Z" : "%Y-%m-%d %H:%M:%S", &aTm);
  return aBuf;
}
}  // namespace

std::string FormatLocalTime(int64_t pUnixSeconds) { return formatTime(pUnixSeconds, true, false); }
std::string FormatLocalTimeZone(int64_t pUnixSeconds) { return formatTime(pUnixSeconds, true, true); }
std::string FormatUTCTime(int64_t pUnixSeconds) { return formatTime(pUnixSeconds, false, false); }

int64_t NowUnix() { return (int64_t)time(nullptr); }

// Accepts date, T, time, optional fraction, and a required Z or ±hh:mm offset, returning Unix
// seconds; for example 2023-02-01T10:00:00+02:00 gives the seconds of 08:00 UTC.
std::optional<int64_t> ParseRFC3339(std::string_view pText) {
  size_t i = 0;
  auto digits = [&](size_t n, int& pOut) {
    if (i + n > pText.size()) return false;
    int v = 0;
    for (size_t k = 0; k < n; k++) {
      char c = pText[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pOut = v;
    i += n;
    return true;
  };
  auto expect = [&](char pC) {
    // The date and time may also be joined by a lowercase t or a space.
    if (i < pText.size() && (pText[i] == pC || (pC == 'T' && (pText[i] == 't' || pText[i] == ' ')))) {
      i++;
      return true;
    }
    return false;
  };
  int y, mo, d, h, mi, s;
  if (!digits(4, y) || !expect('-') || !digits(2, mo) || !expect('-') || !digits(2, d) || !expect('T') ||
      !digits(2, h) || !expect(':') || !digits(2, mi) || !expect(':') || !digits(2, s))
    return std::nullopt;
  // The calendar knows the length of each month (2023-02-31 is no day).
  const std::chrono::year_month_day aDay{std::chrono::year{y}, std::chrono::month{(unsigned)mo},
                                         std::chrono::day{(unsigned)d}};
  // Second 60 is allowed for a leap second; timegm carries it into the next minute.
  if (!aDay.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  // Fraction digits are required after the dot but are read past and not kept, so results are
  // whole seconds.
  if (i < pText.size() && pText[i] == '.') {
    i++;
    size_t aStart = i;
    while (i < pText.size() && pText[i] >= '0' && pText[i] <= '9') i++;
    if (i == aStart) return std::nullopt;
  }
  int64_t aOffset = 0;
  if (i < pText.size() && (pText[i] == 'Z' || pText[i] == 'z')) {
    i++;
  } else if (i < pText.size() && (pText[i] == '+' || pText[i] == '-')) {
    int aSign = pText[i] == '-' ? -1 : 1;
    i++;
    int oh, om;
    if (!digits(2, oh) || !expect(':') || !digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    aOffset = aSign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Trailing text after the offset makes the whole string invalid.
  if (i != pText.size()) return std::nullopt;
  struct tm aTm {};
  aTm.tm_year = y - 1900;
  aTm.tm_mon = mo - 1;
  aTm.tm_mday = d;
  aTm.tm_hour = h;
  aTm.tm_min = mi;
  aTm.tm_sec = s;
  // The fields are read as UTC, then the offset is removed: 10:00 at +02:00 is 10:00 UTC minus
  // 7200 seconds.
  return (int64_t)timegm(&aTm) - aOffset;
}

// Loops because write may take only part of the data; an interrupted call is retried instead of
// failing.
Error WriteAll(int pFd, std::string_view pData, const std::string& pPath) {
  const char* p = pData.data();
  size_t aLeft = pData.size();
  while (aLeft > 0) {
    ssize_t n = ::write(pFd, p, aLeft);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathErrorText("write", pPath, errno));
    }
    p += n;
    aLeft -= size_t(n);
  }
  return {};
}

namespace {
// Reads pFd to its end and closes it; more than pLimit bytes is an error, as
// a file may grow while it is read.
Result<std::string> readToEnd(int pFd, const std::string& pPath, size_t pLimit, size_t pReserve) {
  std::string aData;
  aData.reserve(pReserve);
  char aBuf[65536];
  for (;;) {
    ssize_t n = read(pFd, aBuf, sizeof aBuf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(pFd);
      return Fail(PathErrorText("read", pPath, e));
    }
    if (n == 0) break;
    // Checked before appending, so the string never grows past pLimit; the message rounds pLimit
    // down to whole MiB.
    if (aData.size() + size_t(n) > pLimit) {
      close(pFd);
      return Fail("read " + pPath + ": larger than " + std::to_string(pLimit >> 20) + " MiB");
    }
    aData.append(aBuf, (size_t)n);
  }
  close(pFd);
  return aData;
}
}  // namespace

Result<std::string> ReadWholeFile(const std::string& pPath) {
  int aFd = open(pPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (aFd < 0) return Fail(PathErrorText("open", pPath, errno));
  // SIZE_MAX puts no limit on the size; reserving nothing leaves growth to append.
  return readToEnd(aFd, pPath, SIZE_MAX, 0);
}

Result<std::string> ReadRegularFile(const std::string& pPath, size_t pLimit) {
  // Non-blocking, so a pipe at the path cannot hold the run.
  int aFd = open(pPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (aFd < 0) return Fail(PathErrorText("open", pPath, errno));
  struct stat aSt {};
  if (fstat(aFd, &aSt) != 0) {
    int e = errno;
    close(aFd);
    return Fail(PathErrorText("stat", pPath, e));
  }
  if (!S_ISREG(aSt.st_mode)) {
    close(aFd);
    return Fail("read " + pPath + ": not a regular file");
  }
  // The size from fstat is refused early, and readToEnd applies the limit again in case the file
  // grows while being read.
  if (uint64_t(aSt.st_size) > pLimit) {
    close(aFd);
    return Fail("read " + pPath + ": larger than " + std::to_string(pLimit >> 20) + " MiB");
  }
  return readToEnd(aFd, pPath, pLimit, size_t(aSt.st_size));
}

// Splits on either slash kind; a path ending in a slash yields an empty leaf.
std::string PathLeaf(const std::string& pPath) {
  size_t aSlash = pPath.find_last_of("/\\");
  return aSlash == std::string::npos ? pPath : pPath.substr(aSlash + 1);
}

std::string ResolveLinkTarget(const std::string& pPath) {
  char aResolved[PATH_MAX];
  struct stat aLinkSt {};
  // Anything that is not a symbolic link, or cannot be examined, is returned unchanged.
  if (lstat(pPath.c_str(), &aLinkSt) != 0 || !S_ISLNK(aLinkSt.st_mode)) return pPath;
  if (realpath(pPath.c_str(), aResolved)) return aResolved;
  // Dangling link: where it points.
  ssize_t n = readlink(pPath.c_str(), aResolved, sizeof aResolved - 1);
  if (n <= 0) return pPath;
  aResolved[n] = 0;
  std::string aDest(aResolved);
  // A relative target is joined to the link's own folder: link dir/a pointing to b gives dir/b.
  if (aDest[0] != '/') {
    auto aSlash = pPath.rfind('/');
    aDest = (aSlash == std::string::npos ? std::string() : pPath.substr(0, aSlash + 1)) + aDest;
  }
  return aDest;
}

FileLock::~FileLock() {
  if (mFd >= 0) close(mFd);  // releases the lock
}

// Tries a non-blocking lock every 20 ms until pWaitNoticeMs has passed, then calls pOnWait once
// and blocks until the lock is free. With pWaitNoticeMs 100 there are six tries, at 0, 20, 40, 60,
// 80 and 100 ms, before the notice.
Result<FileLock> FileLock::Acquire(const std::string& pLockPath, int pWaitNoticeMs,
                                   void (*pOnWait)(const std::string&)) {
  // A read-only descriptor is enough for flock; O_NOFOLLOW refuses a symbolic link at the lock
  // path.
  int aFd = open(pLockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A folder that cannot be written may still hold a lock file to open; when
  // that fails too, the cause is the first call's, not the fallback's.
  if (aFd < 0 && errno == EACCES) {
    aFd = open(pLockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (aFd < 0) return Fail(PathErrorText("open", pLockPath, EACCES));
  }
  if (aFd < 0) return Fail(PathErrorText("open", pLockPath, errno));
  FileLock aLock;
  aLock.mFd = aFd;
  int aWaited = 0;
  for (;;) {
    // Once the descriptor is in aLock, an error return destroys aLock, and its destructor closes
    // the descriptor.
    if (flock(aFd, LOCK_EX | LOCK_NB) == 0) return aLock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Fail(PathErrorText("lock", pLockPath, errno));
    if (aWaited >= pWaitNoticeMs) break;
    usleep(20 * 1000);
    aWaited += 20;
  }
  if (pOnWait) pOnWait(pLockPath);
  // The blocking wait is restarted after a signal; any other error ends it.
  while (flock(aFd, LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(PathErrorText("lock", pLockPath, errno));
  }
  return aLock;
}

}  // namespace platform
