// Advisory whole-file locks (flock): one holder per file, whatever namespace
// or container the processes run in, released by the kernel when the holder
// dies, so a killed launcher never leaves a stale lock behind.
#include "r3dPlatform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// O_NONBLOCK: a FIFO in the lock's place must not hold up the open;
// O_NOCTTY: nor may a terminal device become the controlling terminal.
constexpr int kOpenFlags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens (or makes) the lock file. Read access is enough for flock, so a
// lock file another user of a shared install folder made is taken too;
// write access is asked for first, as file systems that emulate flock with
// record locks need it.
int OpenLockFile(const char* path) {
  const int fd = open(path, O_RDWR | kOpenFlags, 0644);
  if (fd >= 0 || errno != EACCES) return fd;
  return open(path, O_RDONLY | kOpenFlags, 0644);
}

// The folder that holds `path` ("." for a bare name).
std::string FolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

// Removes what stands at `path` that is no regular file: a link, FIFO,
// socket or device, or an empty folder. A folder with something in it is
// left as it is (ENOTEMPTY): the launcher never writes into its lock, so
// whatever is inside was put there by someone, and is theirs.
bool RemoveNonRegular(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT;
  if (S_ISREG(st.st_mode)) return true;  // made meanwhile: taken as it is
  if (S_ISDIR(st.st_mode)) {
    if (rmdir(path) == 0) return true;
    if (errno == EEXIST) errno = ENOTEMPTY;
    return false;
  }
  return unlink(path) == 0 || errno == ENOENT;
}

}  // namespace

r3dFileLock::~r3dFileLock() { Release(); }

r3dFileLock::Result r3dFileLock::Fail(int error) {
  error_ = error;
  errno = error;
  return LOCK_FAILED;
}

r3dFileLock::Result r3dFileLock::Take(const char* path) {
  Release();
  error_ = 0;
  // The lock file is never removed while it may be held (a lock on a
  // removed file protects nothing), so only a thing that is no regular file
  // is ever taken away, and only under a short lock on the folder: another
  // launcher starting at the same moment might otherwise remove the lock
  // file this one has just made and locked in the thing's place.
  struct FolderGuard {
    int fd = -1;
    ~FolderGuard() {
      if (fd >= 0) close(fd);
    }
  } folder;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = OpenLockFile(path);
    const int openError = fd >= 0 ? 0 : errno;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? LOCK_BUSY : Fail(err);
      }
      fd_ = fd;
      return LOCK_TAKEN;
    }
    if (fd >= 0) close(fd);
    // A folder (EISDIR), a link (ELOOP), a socket (ENXIO), a device without
    // its driver (ENODEV, ENXIO), or one that opened but is no file.
    const bool planted = openError == 0 || openError == EISDIR || openError == ELOOP || openError == ENXIO ||
                         openError == ENODEV || openError == EWOULDBLOCK;
    if (!planted) return Fail(openError);
    if (folder.fd < 0) {
      folder.fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder.fd < 0) return Fail(errno);
      // Another launcher is clearing the same place right now.
      if (flock(folder.fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? LOCK_BUSY : Fail(errno);
      continue;  // looked at again under the folder's lock
    }
    if (!RemoveNonRegular(path)) return Fail(errno);
  }
  return Fail(EAGAIN);
}

void r3dFileLock::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}
