// Creating files where others may have planted something: the install
// folder can be writable by more people than the launcher's user, so a link
// left at a name the launcher writes must never send the bytes elsewhere.
#include "r3dPlatform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int r3dCreateFile(const char* path, int flags, mode_t mode,
                  int (*openCall)(const char* path, int flags, mode_t mode)) {
  // Removing first makes O_EXCL mean "ours": whatever appears in between
  // (a link, a file) makes the open fail instead of being written through.
  if (unlink(path) != 0 && errno != ENOENT) return -1;
  const int all = flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  return openCall ? openCall(path, all, mode) : open(path, all, mode);
}

bool r3dIsOwnFile(int fd, const char* path) {
  struct stat open = {}, named = {};
  if (fstat(fd, &open) != 0 || lstat(path, &named) != 0) return false;
  return S_ISREG(named.st_mode) && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}
