// The real calls behind the archive's I/O table (POSIX).
#include "r3dFSIO.h"
#include "r3dPlatform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <type_traits>

// The real calls go into the table as they are.
static_assert(std::is_same_v<r3dFileOffset, off_t> && std::is_same_v<r3dIOResult, ssize_t> &&
              std::is_same_v<r3dFileMode, mode_t>);

namespace r3dFSReal {
r3dFileHandle OpenForReading(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return R3D_NO_FILE;
  // Regular files ignore O_NONBLOCK; cleared all the same, so that no
  // caller's read depends on that.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

ssize_t Read(r3dFileHandle fd, void* buf, size_t size) { return ::read(fd, buf, size); }

int SetMode(r3dFileHandle fd, mode_t mode) { return ::fchmod(fd, mode); }

ssize_t Pread(r3dFileHandle fd, void* buf, size_t size, off_t offset) {
  return ::pread(fd, buf, size, offset);
}

namespace {
void Fill(const struct stat& st, r3dFSFileStat* out) {
  out->size = static_cast<uint64_t>(st.st_size);
  out->regular = S_ISREG(st.st_mode);
  out->folder = S_ISDIR(st.st_mode);
  out->ownerCanRun = (st.st_mode & S_IXUSR) != 0;
}
}  // namespace

int Stat(r3dFileHandle fd, r3dFSFileStat* out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  Fill(st, out);
  return 0;
}

int StatPath(const char* path, r3dFSFileStat* out) {
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  Fill(st, out);
  return 0;
}

int MakeFolder(const char* path, r3dFileMode mode) { return ::mkdir(path, mode); }

bool Map(r3dFileHandle fd, uint64_t offset, size_t size, r3dFSView* out) {
  // A mapping starts on a page; the view reaches back to the page's start.
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t start = offset / page * page;
  const size_t length = static_cast<size_t>(offset - start) + size;
  void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
  if (p == MAP_FAILED) return false;
  out->base = p;
  out->length = length;
  out->data = static_cast<const uint8_t*>(p) + (offset - start);
  return true;
}

void Unmap(r3dFSView* view) {
  if (view->base) ::munmap(view->base, view->length);
  *view = r3dFSView();
}

int Writeback(r3dFileHandle fd, uint64_t offset, uint64_t length) {
  return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

int Close(r3dFileHandle fd) { return ::close(fd); }
}  // namespace r3dFSReal

namespace {
r3dFileHandle RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
const r3dFSSyscalls kReal = {RealOpen, ::pwrite, ::write, ::fsync, ::rename, ::truncate, ::unlink};
r3dFSSyscalls gCalls = kReal;
}  // namespace

r3dFSSyscalls& r3dFSIO() { return gCalls; }
void r3dFSResetIO() { gCalls = kReal; }

bool r3dReadAllAt(r3dFileHandle fd, void* data, size_t size, off_t offset, size_t* got) {
  uint8_t* p = static_cast<uint8_t*>(data);
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    ssize_t n = gCalls.pread(fd, p + done, size - done, offset + static_cast<off_t>(done));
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
  const int flags =
      (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
  r3dFileHandle fd = gCalls.open(path, flags, 0644);
  bool planted = fd < 0 && errno == ELOOP;
  r3dFSFileStat st;
  if (fd >= 0 && (gCalls.stat(fd, &st) != 0 || !st.regular)) {
    gCalls.close(fd);
    fd = -1;
    planted = true;
  }
  if (planted && create) fd = r3dCreateFile(path, O_RDWR, 0644, gCalls.open);
  return fd;
}

r3dFileHandle r3dFSOpenToSync(const char* path) {
  return gCalls.open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
}
