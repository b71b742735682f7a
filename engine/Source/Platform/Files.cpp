// Creating files where others may have planted something: the install
// folder can be writable by more people than the launcher's user, so a link
// left at a name the launcher writes must never send the bytes elsewhere.
#include "r3dPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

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

FILE* r3dCreateFileStream(const char* path, const char* mode) {
  const int fd = r3dCreateFile(path, O_WRONLY, 0644);
  FILE* f = fd >= 0 ? fdopen(fd, mode) : nullptr;
  if (fd >= 0 && !f) close(fd);
  return f;
}

FILE* r3dOpenFileStream(const char* path, const char* mode) { return std::fopen(path, mode); }

int r3dOpenForAppend(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
}

void r3dWriteRaw(int fd, const void* data, size_t size) { (void)!write(fd, data, size); }

void r3dWriteToStdout(const void* data, size_t size) { r3dWriteRaw(STDOUT_FILENO, data, size); }

void r3dCloseRaw(int fd) { close(fd); }

int r3dAccess(const char* path, int mode) { return access(path, mode); }

void r3dMakeOwnerWritable(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
    chmod(path, (st.st_mode & 07777) | S_IWUSR);
}
