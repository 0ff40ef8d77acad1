#include "platform/replace_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/system.h"

namespace platform {
namespace {

// Registered temporaries. The signal handler reads the slots, so a path is
// published whole (a pointer swap) and freed only after it is taken out.
struct Slot {
  std::atomic<char*> path{nullptr};
  std::atomic<bool> folder{false};
};
std::array<Slot, 32> gSlots;

const std::array<int, 5> sSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
struct sigaction gOldActions[sSignals.size()];

// Removes pName below pDirFd, a folder with everything in it. Only system
// calls, so the signal handler may use it.
void removeTree(int pDirFd, const char* pName, int pDepth) {
  if (::unlinkat(pDirFd, pName, 0) == 0 || errno == ENOENT) return;
  int aFd = ::openat(pDirFd, pName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (aFd < 0) return;
  if (pDepth < 64) {
    alignas(8) char aBuf[2048];
    // Entries go while the folder is read, so read it again until empty.
    for (bool aRemoved = true; aRemoved;) {
      aRemoved = false;
      ::lseek(aFd, 0, SEEK_SET);
      for (;;) {
        long n = ::syscall(SYS_getdents64, aFd, aBuf, sizeof aBuf);
        if (n <= 0) break;
        for (long aAt = 0; aAt < n;) {
          // struct linux_dirent64: ino, off, reclen, type, name
          unsigned short aLen;
          std::memcpy(&aLen, aBuf + aAt + 16, sizeof aLen);
          const char* aEntry = aBuf + aAt + 19;
          if (std::strcmp(aEntry, ".") != 0 && std::strcmp(aEntry, "..") != 0) {
            removeTree(aFd, aEntry, pDepth + 1);
            aRemoved = true;
          }
          aAt += aLen;
        }
      }
    }
  }
  ::close(aFd);
  ::unlinkat(pDirFd, pName, AT_REMOVEDIR);
}

void removeSlot(Slot& pSlot, bool pFree) {
  char* aPath = pSlot.path.exchange(nullptr);
  if (!aPath) return;
  if (pSlot.folder.load()) removeTree(AT_FDCWD, aPath, 0);
  else ::unlink(aPath);
  if (pFree) std::free(aPath);
}

void removeAll(bool pFree) {
  for (auto& s : gSlots) removeSlot(s, pFree);
}

void onSignal(int pSignal) {
  int aErrno = errno;
  removeAll(false);
  for (size_t i = 0; i < sSignals.size(); i++)
    if (sSignals[i] == pSignal) sigaction(pSignal, &gOldActions[i], nullptr);
  // Blocked until the handler returns, then taken as before.
  raise(pSignal);
  errno = aErrno;
}

void installOnce() {
  static std::once_flag sOnce;
  std::call_once(sOnce, [] {
    std::atexit([] { removeAll(true); });
    for (size_t i = 0; i < sSignals.size(); i++) {
      if (sigaction(sSignals[i], nullptr, &gOldActions[i]) != 0) continue;
      // A signal the run was told to ignore stays ignored.
      if (!(gOldActions[i].sa_flags & SA_SIGINFO) && gOldActions[i].sa_handler == SIG_IGN) continue;
      struct sigaction aAction;
      std::memset(&aAction, 0, sizeof aAction);
      aAction.sa_handler = onSignal;
      sigemptyset(&aAction.sa_mask);
      sigaction(sSignals[i], &aAction, nullptr);
    }
  });
}

// Registers pPath before it is created, so no signal can come between.
int registerTemporary(const std::string& pPath, bool pFolder) {
  installOnce();
  char* aCopy = ::strdup(pPath.c_str());
  if (!aCopy) return -1;
  for (size_t i = 0; i < gSlots.size(); i++) {
    if (gSlots[i].path.load() != nullptr) continue;
    gSlots[i].folder.store(pFolder);
    char* aEmpty = nullptr;
    if (gSlots[i].path.compare_exchange_strong(aEmpty, aCopy)) return int(i);
  }
  std::free(aCopy);
  return -1;
}

// The path is no temporary any more (renamed into place): forget it.
void forget(int pSlot) {
  if (pSlot < 0) return;
  std::free(gSlots[size_t(pSlot)].path.exchange(nullptr));
}

void dropTemporary(int pSlot) {
  if (pSlot >= 0) removeSlot(gSlots[size_t(pSlot)], true);
}

std::string folderOf(const std::string& pPath) {
  auto aSlash = pPath.rfind('/');
  if (aSlash == std::string::npos) return ".";
  return aSlash == 0 ? "/" : pPath.substr(0, aSlash);
}

// A fresh name beside pTarget: ".<name>.tmp<pid>-<n>".
std::string temporaryName(const std::string& pTarget) {
  static std::atomic<unsigned> sCounter{0};
  std::string aDir = folderOf(pTarget);
  if (aDir != "/") aDir += '/';
  return aDir + "." + PathLeaf(pTarget) + ".tmp" + std::to_string(::getpid()) + "-" +
         std::to_string(sCounter.fetch_add(1));
}

constexpr unsigned sTries = 100;

}  // namespace

Result<ReplacementFile> ReplacementFile::Open(const std::string& pPath, unsigned pNewMode, bool pPrivate) {
  ReplacementFile f;
  f.mPath = pPath;
  f.mTarget = ResolveLinkTarget(pPath);
  struct stat aOld {};
  bool aExists = ::stat(f.mTarget.c_str(), &aOld) == 0;
  if (aExists && S_ISDIR(aOld.st_mode)) return Fail(PathErrorText("open", pPath, EISDIR));
  if (aExists && !S_ISREG(aOld.st_mode)) {
    f.mFd = ::open(f.mTarget.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (f.mFd < 0) return Fail(PathErrorText("open", pPath, errno));
    return f;
  }
  for (unsigned aTry = 0; f.mFd < 0; aTry++) {
    std::string aTemp = temporaryName(f.mTarget);
    f.mSlot = registerTemporary(aTemp, false);
    if (f.mSlot < 0) return Fail(PathErrorText("open", pPath, ENOMEM));
    f.mFd = ::open(aTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, aExists ? 0600 : pNewMode);
    if (f.mFd >= 0) break;
    int e = errno;
    forget(f.mSlot);  // not ours: never removed
    f.mSlot = -1;
    if (e != EEXIST || aTry + 1 >= sTries) return Fail(PathErrorText("open", pPath, e));
  }
  if (aExists) {
    struct stat aNew {};
    if (::fstat(f.mFd, &aNew) == 0 && (aNew.st_uid != aOld.st_uid || aNew.st_gid != aOld.st_gid)) {
      // Root saving another user's file hands it back to that user; others
      // keep at least the group where they belong to it.
      if (::fchown(f.mFd, aOld.st_uid, aOld.st_gid) != 0 && ::fchown(f.mFd, uid_t(-1), aOld.st_gid) != 0) {
        // Neither: the file stays ours, which keeps it at least as private.
      }
    }
    // After the owner, as a change of owner drops set-ID bits.
    if (::fchmod(f.mFd, pPrivate ? 0600 : (aOld.st_mode & 07777)) != 0) {
      int e = errno;
      f.discard();
      return Fail(PathErrorText("write", pPath, e));
    }
  }
  return f;
}

ReplacementFile::ReplacementFile(ReplacementFile&& pOther) noexcept
    : mPath(std::move(pOther.mPath)), mTarget(std::move(pOther.mTarget)), mFd(pOther.mFd), mSlot(pOther.mSlot) {
  pOther.mFd = -1;
  pOther.mSlot = -1;
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
  dropTemporary(mSlot);
  mSlot = -1;
}

Error ReplacementFile::Write(std::string_view pData) { return WriteAll(mFd, pData, mPath); }

Error ReplacementFile::Commit() {
  if (mSlot < 0) {
    // Written in place.
    int aFd = mFd;
    mFd = -1;
    if (::close(aFd) != 0) return Fail(PathErrorText("close", mPath, errno));
    return {};
  }
  auto fail = [&](const char* pOp, int e) {
    discard();
    return Fail(PathErrorText(pOp, mPath, e));
  };
  if (::fsync(mFd) != 0) return fail("write", errno);
  int aFd = mFd;
  mFd = -1;
  if (::close(aFd) != 0) return fail("write", errno);
  const char* aTemp = gSlots[size_t(mSlot)].path.load();
  if (::rename(aTemp, mTarget.c_str()) != 0) return fail("rename", errno);
  forget(mSlot);
  mSlot = -1;
  return {};
}

Result<ReplacementFolder> ReplacementFolder::Open(const std::string& pPath) {
  ReplacementFolder f;
  f.mPath = pPath;
  f.mTarget = ResolveLinkTarget(pPath);
  for (unsigned aTry = 0;; aTry++) {
    std::string aHolder = temporaryName(f.mTarget);
    f.mSlot = registerTemporary(aHolder, true);
    if (f.mSlot < 0) return Fail(PathErrorText("mkdir", pPath, ENOMEM));
    if (::mkdir(aHolder.c_str(), 0700) == 0) {
      f.mHolder = aHolder;
      break;
    }
    int e = errno;
    forget(f.mSlot);
    f.mSlot = -1;
    if (e != EEXIST || aTry + 1 >= sTries) return Fail(PathErrorText("mkdir", pPath, e));
  }
  f.mBuild = f.mHolder + "/" + PathLeaf(f.mTarget);
  return f;
}

ReplacementFolder::ReplacementFolder(ReplacementFolder&& pOther) noexcept
    : mPath(std::move(pOther.mPath)),
      mTarget(std::move(pOther.mTarget)),
      mHolder(std::move(pOther.mHolder)),
      mBuild(std::move(pOther.mBuild)),
      mSlot(pOther.mSlot) {
  pOther.mSlot = -1;
}

ReplacementFolder::~ReplacementFolder() { discard(); }

void ReplacementFolder::discard() {
  dropTemporary(mSlot);
  mSlot = -1;
}

Error ReplacementFolder::Commit() {
  struct stat aSt {};
  if (::lstat(mBuild.c_str(), &aSt) != 0) {
    discard();
    return {};
  }
  bool aBuiltFolder = S_ISDIR(aSt.st_mode);
  Error aResult;
  if (::stat(mTarget.c_str(), &aSt) != 0 || (!aBuiltFolder && !S_ISDIR(aSt.st_mode))) {
    if (::rename(mBuild.c_str(), mTarget.c_str()) != 0) aResult = Fail(PathErrorText("rename", mPath, errno));
  } else if (!S_ISDIR(aSt.st_mode)) {
    aResult = Fail(PathErrorText("mkdir", mPath, ENOTDIR));
  } else if (!aBuiltFolder) {
    aResult = Fail(PathErrorText("open", mPath, EISDIR));
  } else if (::renameat2(AT_FDCWD, mBuild.c_str(), AT_FDCWD, mTarget.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) {
      aResult = Fail(PathErrorText("rename", mPath, errno));
    } else {
      // No exchange on this file system: two renames, with no signal taken
      // between them, so the older folder is either in place or back.
      std::string aOld = mHolder + "/.old";
      sigset_t aAll, aWas;
      sigfillset(&aAll);
      sigprocmask(SIG_BLOCK, &aAll, &aWas);
      if (::rename(mTarget.c_str(), aOld.c_str()) != 0) {
        aResult = Fail(PathErrorText("rename", mPath, errno));
      } else if (::rename(mBuild.c_str(), mTarget.c_str()) != 0) {
        aResult = Fail(PathErrorText("rename", mPath, errno));
        ::rename(aOld.c_str(), mTarget.c_str());
      }
      sigprocmask(SIG_SETMASK, &aWas, nullptr);
    }
  }
  // The holder now has what was built (on failure) or the older folder.
  discard();
  return aResult;
}

namespace {
Error writeWhole(const std::string& pPath, std::string_view pData, unsigned pNewMode, bool pPrivate) {
  auto f = ReplacementFile::Open(pPath, pNewMode, pPrivate);
  if (!f) return f.error();
  if (auto e = f->Write(pData)) return e;
  return f->Commit();
}
}  // namespace

Error WriteFileAtomic(const std::string& pPath, std::string_view pData, unsigned pNewMode) {
  return writeWhole(pPath, pData, pNewMode, false);
}

Error WritePrivateFileAtomic(const std::string& pPath, std::string_view pData) {
  return writeWhole(pPath, pData, 0600, true);
}

void RemoveTemporaries() { removeAll(true); }

}  // namespace platform
