// Files read and written whole, on every system. Every call on a file goes
// through the file system's call table (r3dFSIO.h), so the tests that make
// those calls fail reach every reader and writer, not only the archive; what
// differs per system is in the table's real calls, none of it here.
#include "r3dFSIO.h"
#include "r3dPlatform.h"

#include <fcntl.h>
#include <cerrno>
#include <cstdint>
#include <string>

namespace {

// Keeps errno across the clean-up calls that follow a failure.
struct SavedErrno {
  int value = errno;
  ~SavedErrno() { errno = value; }
};

// Writes all of `size` bytes through `put(p, n, done)`, which writes up to n
// bytes of p with `done` bytes already written; false with errno set (a
// write of nothing counts as a full disk).
template <typename Put>
bool WriteLoop(const void* data, size_t size, size_t* written, Put put) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  if (written) *written = 0;
  while (done < size) {
    r3dIOResult n = put(p + done, size - done, done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
    if (written) *written = done;
  }
  return true;
}
}  // namespace

bool r3dWriteAll(r3dFileHandle fd, const void* data, size_t size) {
  return WriteLoop(data, size, nullptr,
                   [fd](const char* p, size_t n, size_t) { return r3dFSIO().write(fd, p, n); });
}

bool r3dWriteAllAt(r3dFileHandle fd, const void* data, size_t size, r3dFileOffset offset, size_t* written) {
  return WriteLoop(data, size, written, [fd, offset](const char* p, size_t n, size_t done) {
    return r3dFSIO().pwrite(fd, p, n, offset + static_cast<r3dFileOffset>(done));
  });
}

r3dFileHandle r3dOpenForReading(const char* path) {
  r3dFSSyscalls& io = r3dFSIO();
  const r3dFileHandle fd = io.openForReading(path);
  if (fd == R3D_NO_FILE) return R3D_NO_FILE;
  r3dFSFileStat st;
  if (io.stat(fd, &st) != 0) {
    SavedErrno keep;
    io.close(fd);
    return R3D_NO_FILE;
  }
  // A FIFO, a pipe, a console or a device in a file's place would block
  // the reads: refused like a damaged file.
  if (!st.regular) {
    io.close(fd);
    errno = EINVAL;
    return R3D_NO_FILE;
  }
  return fd;
}

bool r3dReadWholeFile(const char* path, std::string* out, size_t maxSize) {
  out->clear();
  r3dFSSyscalls& io = r3dFSIO();
  const r3dFileHandle fd = r3dOpenForReading(path);
  if (fd == R3D_NO_FILE) return false;
  char buf[65536];
  for (;;) {
    r3dIOResult n = io.read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SavedErrno keep;
      io.close(fd);
      return false;
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > maxSize - out->size()) {
      io.close(fd);
      errno = EFBIG;
      return false;
    }
    out->append(buf, static_cast<size_t>(n));
  }
  io.close(fd);
  return true;
}

size_t r3dReadFileStart(const char* path, void* buf, size_t size) {
  const r3dFileHandle fd = r3dOpenForReading(path);
  if (fd == R3D_NO_FILE) return 0;
  size_t got = 0;
  r3dReadAllAt(fd, buf, size, 0, &got);
  r3dFSIO().close(fd);
  return got;
}

bool r3dGetFileInfo(const char* path, r3dFileInfo* info) {
  r3dFSFileStat st;
  if (r3dFSIO().statPath(path, &st) != 0) return false;
  info->regular = st.regular;
  info->folder = st.folder;
  info->ownerCanRun = st.ownerCanRun;
  info->size = st.size;
  return true;
}

r3dWriteResult r3dWriteFile(const char* path, const void* data, size_t size, r3dFileMode mode,
                            r3dWriteMode how) {
  r3dWriteResult r;
  r3dFSSyscalls& io = r3dFSIO();
  const r3dFileHandle fd = how == R3D_WRITE_FRESH
                               ? r3dCreateFile(path, O_WRONLY, mode, io.open)
                               : io.open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd == R3D_NO_FILE) {
    r.failed = r3dWriteResult::CREATE;
    r.error = errno;
    return r;
  }
  // The mode is set past the umask (a run bit must survive it), and after
  // the bytes: where the system keeps a file without its owner's write bit
  // as read-only (Windows), every write checks that.
  if (!r3dWriteAll(fd, data, size) || io.setMode(fd, mode) != 0) {
    r.failed = r3dWriteResult::WRITE;
    r.error = errno;
  }
  if (io.close(fd) != 0 && r) {
    r.failed = r3dWriteResult::WRITE;
    r.error = errno;
  }
  if (!r) {
    io.unlink(path);
    errno = r.error;
  }
  return r;
}

bool r3dSyncFolderOf(const char* path) { return r3dFSIO().syncFolderOf(path) == 0; }

r3dWriteResult r3dReplaceFile(const char* path, const char* tempPath, const void* data, size_t size,
                              r3dFileMode mode, bool exactMode) {
  r3dWriteResult r;
  r3dFSSyscalls& io = r3dFSIO();
  const r3dFileHandle fd = r3dCreateFile(tempPath, O_WRONLY, mode, io.open);
  if (fd == R3D_NO_FILE) {
    r.failed = r3dWriteResult::CREATE;
    r.error = errno;
    return r;
  }
  // The exact mode after the bytes, as r3dWriteFile sets it, and before the
  // sync, so that it is on the disk with them.
  bool ok =
      r3dWriteAllAt(fd, data, size, 0) && (!exactMode || io.setMode(fd, mode) == 0) && io.fsync(fd) == 0;
  r.error = errno;
  if (ok && !r3dIsOwnFile(fd, tempPath)) {
    r.failed = r3dWriteResult::NOT_OWN;
    r.error = EEXIST;
  } else if (!ok) {
    r.failed = r3dWriteResult::WRITE;
  }
  if (io.close(fd) != 0 && r.failed == r3dWriteResult::DONE) {
    r.failed = r3dWriteResult::WRITE;
    r.error = errno;
  }
  if (r.failed == r3dWriteResult::DONE && io.rename(tempPath, path) != 0) {
    r.failed = r3dWriteResult::RENAME;
    r.error = errno;
  }
  if (r.failed != r3dWriteResult::DONE) {
    io.unlink(tempPath);
    errno = r.error;
    return r;
  }
  r.folderSynced = r3dSyncFolderOf(path);
  if (!r.folderSynced) r.error = errno;
  return r;
}

bool r3dRemoveFile(const char* path) { return r3dFSIO().unlink(path) == 0 || errno == ENOENT; }

bool r3dRenameFile(const char* from, const char* to) { return r3dFSIO().rename(from, to) == 0; }

bool r3dReadAllAt(r3dFileHandle fd, void* data, size_t size, r3dFileOffset offset, size_t* got) {
  r3dFSSyscalls& io = r3dFSIO();
  uint8_t* p = static_cast<uint8_t*>(data);
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    r3dIOResult n = io.pread(fd, p + done, size - done, offset + static_cast<r3dFileOffset>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (got) *got = done;
  return ok;
}

r3dFileHandle r3dFSOpenVolume(const char* path, bool readOnly, bool create) {
  r3dFSSyscalls& io = r3dFSIO();
  const int flags =
      (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
  r3dFileHandle fd = io.open(path, flags, 0644);
  bool planted = fd == R3D_NO_FILE && errno == ELOOP;
  r3dFSFileStat st;
  if (fd != R3D_NO_FILE && (io.stat(fd, &st) != 0 || !st.regular)) {
    io.close(fd);
    fd = R3D_NO_FILE;
    planted = true;
  }
  if (planted && create) fd = r3dCreateFile(path, O_RDWR, 0644, io.open);
  return fd;
}
