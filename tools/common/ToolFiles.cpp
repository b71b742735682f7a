/*
 * Wraps the r3d file calls for the tools, turning a failure into a false result and a readable
 * reason in `why`. The reasons come from errno, so the functions save or restore it wherever a
 * later call could change it. ReplaceFile does a whole swap in one call, while WriteSyncedFile
 * followed by CommitFile lets a caller prepare several files before renaming the first.
 */
#include "ToolFiles.h"

#include "r3dFSIO.h"
#include "r3dFileSystem.h"
#include "r3dPlatform.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

// Call it while errno still holds the value of the failure being reported.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool WriteAll(int fd, const std::string& data) { return r3dWriteAll(fd, data.data(), data.size()); }

bool MakeFolders(const std::string& path, std::string& why) {
  std::string part;
  if (r3dMakeFolders(path.c_str(), 0755, &part)) return true;
  // `part` names the folder that failed, which may lie above `path`.
  why = errno == ENOTDIR ? "not a folder: " + part : Errno("cannot make folder " + part);
  return false;
}

bool ReplaceFile(const std::string& path, const std::string& data, std::string& why, int mode) {
  const std::string tmp = path + ".tmp";
  // A given mode is kept exactly (a signed launcher keeps its run bits).
  const r3dWriteResult r =
      mode < 0 ? r3dReplaceFile(path.c_str(), tmp.c_str(), data.data(), data.size(), 0644, false)
               : r3dReplaceFile(path.c_str(), tmp.c_str(), data.data(), data.size(),
                                static_cast<mode_t>(mode), true);
  if (r) return true;
  // The result carries its own error code; it goes back into errno because Errno reads it from
  // there.
  errno = r.error;
  why = r.failed == r3dWriteResult::RENAME ? Errno("cannot rename " + tmp + " to " + path)
                                           : Errno("cannot write " + tmp);
  return false;
}

bool WriteSyncedFile(const std::string& path, const std::string& data, std::string& why) {
  const int fd = r3dCreateFile(path.c_str(), O_WRONLY, 0644, r3dFSIO().open);
  if (fd < 0) {
    why = Errno("cannot create " + path);
    return false;
  }
  int err = 0;
  // The fsync runs only after a complete write, and err keeps the first failure.
  if (!r3dWriteAll(fd, data.data(), data.size()) || r3dFSIO().fsync(fd) != 0) err = errno;
  // A delayed write error may show up only at close, so its result counts too, but it does not
  // replace an earlier error.
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0) return true;
  // Leaves no partial file behind. The unlink may change errno, hence the restore from err below.
  r3dFSIO().unlink(path.c_str());
  errno = err;
  why = Errno("cannot write " + path);
  return false;
}

bool CommitFile(const std::string& from, const std::string& to, std::string& why) {
  if (!r3dRenameFile(from.c_str(), to.c_str())) {
    why = Errno("cannot rename " + from + " to " + to);
    return false;
  }
  // The rename has already happened here, so a false result from this step means that `to` is the
  // new file but its folder entry may not survive a crash.
  if (!r3dSyncFolderOf(to.c_str())) {
    why = Errno("cannot sync the folder of " + to);
    return false;
  }
  return true;
}

bool SyncFile(const std::string& path, bool folderToo, std::string& why) {
  // Opened as each system syncs a file (Windows flushes only a handle that
  // may write).
  const int fd = r3dFSOpenToSync(path.c_str());
  if (fd < 0) {
    why = Errno("cannot open " + path + " to sync it");
    return false;
  }
  const bool synced = r3dFSIO().fsync(fd) == 0;
  // Saved because close may overwrite it before the reason is built.
  const int err = errno;
  close(fd);
  if (!synced) {
    errno = err;
    why = Errno("cannot sync " + path);
    return false;
  }
  if (folderToo && !r3dSyncFolderOf(path.c_str())) {
    why = Errno("cannot sync the folder of " + path);
    return false;
  }
  return true;
}

bool ReadWholeFile(const std::string& path, unsigned long long expectedSize, std::string& data,
                   std::string& why) {
  const bool read = r3dReadWholeFile(path.c_str(), &data, expectedSize);
  if (read && data.size() == expectedSize) return true;
  // Longer or shorter than when it was listed: it changed under us.
  why = read || errno == EFBIG ? path + " changed while it was being read" : Errno("cannot read " + path);
  return false;
}

bool RemoveArchiveFiles(const std::string& base, std::string& why) {
  // Tries each volume number, the last included, so a gap in the numbering does not hide later
  // files. A failure stops the loop with the earlier volumes already gone.
  for (int n = 0; n <= R3D_FS_MAX_VOLUMES; ++n) {
    char name[4096];
    r3dFSFormatFileName(name, sizeof(name), base.c_str(), n);
    if (!r3dRemoveFile(name)) {
      why = Errno("cannot remove " + std::string(name));
      return false;
    }
  }
  return true;
}
