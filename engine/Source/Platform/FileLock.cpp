// Advisory whole-file locks (flock): one holder per file, whatever namespace
// or container the processes run in, released by the kernel when the holder
// dies, so a killed launcher never leaves a stale lock behind.
#include "r3dPlatform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

r3dFileLock::~r3dFileLock() { Release(); }

r3dFileLock::Result r3dFileLock::Take(const char* path) {
  Release();
  // The file is never removed while it may be held (a lock on a removed
  // file protects nothing); only a planted link in its place goes.
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ELOOP && unlink(path) == 0)
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return LOCK_FAILED;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? LOCK_BUSY : LOCK_FAILED;
  }
  fd_ = fd;
  return LOCK_TAKEN;
}

void r3dFileLock::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}
