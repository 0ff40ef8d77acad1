// Files and folders at paths the user named are replaced whole: built under a
// temporary name beside the destination and renamed over it once complete.
// A temporary is removed when its writer fails or goes away, at exit, and on
// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE (the signal then ends the run
// as it would have), so an older file or folder is never lost and nothing
// half-written stays behind.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// A file replaced on Commit. A symbolic link at the path keeps pointing at its
// target, which is the file replaced. A new file gets pNewMode less the umask;
// an existing one keeps its permission bits (0600 when pPrivate) and, where
// the system allows, its owner and group. A destination that is neither a
// regular file nor missing (a device, a pipe) is written in place, as no file
// can be renamed over it. Errors read "<op> <path>: <reason>".
class ReplacementFile {
 public:
  static Result<ReplacementFile> Open(const std::string& pPath, unsigned pNewMode, bool pPrivate = false);
  ReplacementFile(ReplacementFile&& pOther) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ~ReplacementFile();

  int fd() const { return mFd; }
  Error Write(std::string_view pData);
  // Flushes to disk and renames the temporary over the destination.
  Error Commit();

 private:
  ReplacementFile() = default;
  void discard();

  std::string mPath;  // as the user named it, for messages
  std::string mTarget;
  int mFd = -1;
  int mSlot = -1;  // registered temporary, -1 when written in place
};

// A folder replaced on Commit: the writer builds it at BuildPath() (which does
// not exist yet and lies beside the destination), and Commit puts it in the
// destination's place, an older folder there going as a whole. When nothing
// was built, Commit leaves the destination as it is.
class ReplacementFolder {
 public:
  static Result<ReplacementFolder> Open(const std::string& pPath);
  ReplacementFolder(ReplacementFolder&& pOther) noexcept;
  ReplacementFolder& operator=(ReplacementFolder&&) = delete;
  ~ReplacementFolder();

  const std::string& BuildPath() const { return mBuild; }
  Error Commit();

 private:
  ReplacementFolder() = default;
  void discard();

  std::string mPath;
  std::string mTarget;
  std::string mHolder;  // temporary folder holding mBuild, later the older folder
  std::string mBuild;
  int mSlot = -1;
};

// pData replaces the file at pPath whole (ReplacementFile).
Error WriteFileAtomic(const std::string& pPath, std::string_view pData, unsigned pNewMode);
// WriteFileAtomic for a file that holds a secret: owner read and write only,
// also when an older file at pPath let others read it.
Error WritePrivateFileAtomic(const std::string& pPath, std::string_view pData);

// Removes every temporary still registered, for a run that ends at once.
void RemoveTemporaries();

}  // namespace platform
