// The real calls behind the archive's I/O table (POSIX).
#include "r3dFSIO.h"
#include "r3dPlatform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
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

// A file's name is an entry of its folder, made durable only by a sync of
// the folder itself.
int SyncFolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const std::string folder = !slash          ? "."
                             : slash == path ? "/"
                                             : std::string(path, static_cast<size_t>(slash - path));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  return result;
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

r3dFileHandle r3dFSOpenToSync(const char* path) {
  return gCalls.open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
}
