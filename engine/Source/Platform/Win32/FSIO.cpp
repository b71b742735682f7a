// The real calls behind the archive's I/O table (Win32): CreateFileW,
// ReadFile/WriteFile at an offset, FlushFileBuffers, MoveFileExW.
#include "r3dFSIO.h"
#include "r3dPlatform.h"

#include "Win32Util.h"

#include <io.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

using r3dWin32::HandleOf;

namespace {

// Positioned reads and writes on a synchronous handle move its file
// position; POSIX's leave it alone, and callers mix the two on one file
// (a write at the position after writes at offsets), so it is put back.
class KeepPosition {
 public:
  explicit KeepPosition(HANDLE h) : h_(h) {
    LARGE_INTEGER zero = {};
    kept_ = SetFilePointerEx(h, zero, &pos_, FILE_CURRENT) != 0;
  }
  ~KeepPosition() {
    if (kept_) SetFilePointerEx(h_, pos_, nullptr, FILE_BEGIN);
  }

 private:
  HANDLE h_;
  LARGE_INTEGER pos_ = {};
  bool kept_ = false;
};

OVERLAPPED At(r3dFileOffset offset) {
  OVERLAPPED ov = {};
  const uint64_t o = static_cast<uint64_t>(offset);
  ov.Offset = static_cast<DWORD>(o & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(o >> 32);
  return ov;
}

// One call moves at most 1 GiB; the loops above ask again for the rest.
DWORD Chunk(size_t size) { return static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30)); }

r3dFileHandle RealOpen(const char* path, int flags, r3dFileMode) {
  HANDLE h = r3dWin32::OpenHandle(path, flags);
  if (h == INVALID_HANDLE_VALUE) return R3D_NO_FILE;
  // O_TRUNC with an existing file and OPEN_ALWAYS semantics are covered by
  // the disposition; O_APPEND handles write only at the end.
  return r3dWin32::AdoptHandle(h, flags);
}

r3dIOResult RealPwrite(r3dFileHandle fd, const void* buf, size_t size, r3dFileOffset offset) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE || offset < 0) {
    errno = offset < 0 ? EINVAL : EBADF;
    return -1;
  }
  KeepPosition keep(h);
  OVERLAPPED ov = At(offset);
  DWORD n = 0;
  if (!WriteFile(h, buf, Chunk(size), &n, &ov)) {
    r3dWin32::SetErrnoFromLastError();
    return -1;
  }
  return static_cast<r3dIOResult>(n);
}

r3dIOResult RealWrite(r3dFileHandle fd, const void* buf, size_t size) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  DWORD n = 0;
  if (!WriteFile(h, buf, Chunk(size), &n, nullptr)) {
    r3dWin32::SetErrnoFromLastError();
    return -1;
  }
  return static_cast<r3dIOResult>(n);
}

int RealFsync(r3dFileHandle fd) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (!FlushFileBuffers(h)) {
    r3dWin32::SetErrnoFromLastError();
    return -1;
  }
  return 0;
}

int RealRename(const char* from, const char* to) {
  const std::wstring f = r3dWin32::WidePath(from), t = r3dWin32::WidePath(to);
  if (f.empty() || t.empty()) return -1;
  // WRITE_THROUGH: the call returns once the rename is on the disk, which is
  // what the folder sync after a rename gives on Linux.
  if (!MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    r3dWin32::SetErrnoFromLastError();
    return -1;
  }
  return 0;
}

int RealTruncate(const char* path, r3dFileOffset length) {
  HANDLE h = r3dWin32::OpenHandle(path, O_WRONLY | O_NOFOLLOW);
  if (h == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER at;
  at.QuadPart = length;
  const bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  if (!ok) r3dWin32::SetErrnoFromLastError();
  const int saved = errno;
  CloseHandle(h);
  errno = saved;
  return ok ? 0 : -1;
}

int RealUnlink(const char* path) {
  const std::wstring w = r3dWin32::WidePath(path);
  if (w.empty()) return -1;
  if (!DeleteFileW(w.c_str())) {
    const DWORD error = GetLastError();
    // A read-only file is removed all the same, as unlink does.
    if (error == ERROR_ACCESS_DENIED) {
      const DWORD a = GetFileAttributesW(w.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) && !(a & FILE_ATTRIBUTE_DIRECTORY) &&
          SetFileAttributesW(w.c_str(), a & ~FILE_ATTRIBUTE_READONLY)) {
        if (DeleteFileW(w.c_str())) return 0;
        SetFileAttributesW(w.c_str(), a);
      }
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return -1;
      }
    }
    errno = r3dWin32::ErrnoFromWin32(error);
    return -1;
  }
  return 0;
}

}  // namespace

namespace {
// Windows' attributes for what a look reports. Every plain file can be run
// (Windows has no run bit).
void Fill(DWORD attributes, uint64_t size, r3dFSFileStat* out) {
  out->folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out->regular = !out->folder && !(attributes & FILE_ATTRIBUTE_DEVICE);
  out->ownerCanRun = out->regular;
  out->size = size;
}
}  // namespace

namespace r3dFSReal {
r3dFileHandle OpenForReading(const char* path) {
  HANDLE h = r3dWin32::OpenHandle(path, O_RDONLY);
  return h == INVALID_HANDLE_VALUE ? R3D_NO_FILE : r3dWin32::AdoptHandle(h, O_RDONLY);
}

r3dIOResult Read(r3dFileHandle fd, void* buf, size_t size) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  DWORD n = 0;
  if (!ReadFile(h, buf, Chunk(size), &n, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    errno = r3dWin32::ErrnoFromWin32(error);
    return -1;
  }
  return static_cast<r3dIOResult>(n);
}

// Of the permission bits Windows keeps one: a file its owner may not write
// is read-only.
int SetMode(r3dFileHandle fd, r3dFileMode mode) {
  HANDLE h = HandleOf(fd);
  FILE_BASIC_INFO info = {};
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof(info))) {
    if (h == INVALID_HANDLE_VALUE)
      errno = EBADF;
    else
      r3dWin32::SetErrnoFromLastError();
    return -1;
  }
  const DWORD before = info.FileAttributes;
  if (mode & 0200)
    info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  else
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  if (info.FileAttributes == before) return 0;
  // Zero times mean "leave as they are".
  info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = info.LastWriteTime.QuadPart =
      info.ChangeTime.QuadPart = 0;
  if (!SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof(info))) {
    r3dWin32::SetErrnoFromLastError();
    return -1;
  }
  return 0;
}

int StatPath(const char* path, r3dFSFileStat* out) {
  const std::wstring w = r3dWin32::WidePath(path);
  if (w.empty()) return -1;
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &a)) {
    r3dWin32::SetErrnoFromLastError();
    return -1;
  }
  if (!(a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    Fill(a.dwFileAttributes, (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow, out);
    return 0;
  }
  // A link is followed: what it leads to is looked at through a handle.
  HANDLE h = r3dWin32::OpenHandle(path, O_RDONLY | O_DIRECTORY);
  if (h == INVALID_HANDLE_VALUE && errno == ENOTDIR) h = r3dWin32::OpenHandle(path, O_RDONLY);
  if (h == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION b;
  const bool ok = GetFileInformationByHandle(h, &b);
  if (!ok) r3dWin32::SetErrnoFromLastError();
  CloseHandle(h);
  if (!ok) return -1;
  Fill(b.dwFileAttributes, (static_cast<uint64_t>(b.nFileSizeHigh) << 32) | b.nFileSizeLow, out);
  return 0;
}

// Folders have no permission bits on Windows: what may be done in them
// follows from their parents' access lists.
int MakeFolder(const char* path, r3dFileMode) {
  const std::wstring w = r3dWin32::WidePath(path);
  if (w.empty()) return -1;
  if (!CreateDirectoryW(w.c_str(), nullptr)) {
    r3dWin32::SetErrnoFromLastError();
    return -1;
  }
  return 0;
}

r3dIOResult Pread(r3dFileHandle fd, void* buf, size_t size, r3dFileOffset offset) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE || offset < 0) {
    errno = offset < 0 ? EINVAL : EBADF;
    return -1;
  }
  KeepPosition keep(h);
  OVERLAPPED ov = At(offset);
  DWORD n = 0;
  if (!ReadFile(h, buf, Chunk(size), &n, &ov)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    r3dWin32::SetErrnoFromLastError();
    return -1;
  }
  return static_cast<r3dIOResult>(n);
}

int Stat(r3dFileHandle fd, r3dFSFileStat* out) {
  HANDLE h = HandleOf(fd);
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    *out = r3dFSFileStat();
    return 0;
  }
  if (!GetFileInformationByHandle(h, &info)) {
    r3dWin32::SetErrnoFromLastError();
    return -1;
  }
  Fill(info.dwFileAttributes, (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow, out);
  return 0;
}

bool Map(r3dFileHandle fd, uint64_t offset, size_t size, r3dFSView* out) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  // Views start on the allocation granularity (64 KiB), not on a page.
  static const uint64_t grain = [] {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return static_cast<uint64_t>(si.dwAllocationGranularity);
  }();
  const uint64_t start = offset / grain * grain;
  const size_t length = static_cast<size_t>(offset - start) + size;
  HANDLE mapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) {
    r3dWin32::SetErrnoFromLastError();
    return false;
  }
  void* p = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                          static_cast<DWORD>(start & 0xFFFFFFFFu), length);
  if (!p) r3dWin32::SetErrnoFromLastError();
  // The view keeps the mapping alive on its own.
  CloseHandle(mapping);
  if (!p) return false;
  out->base = p;
  out->length = length;
  out->data = static_cast<const uint8_t*>(p) + (offset - start);
  return true;
}

void Unmap(r3dFSView* view) {
  if (view->base) UnmapViewOfFile(view->base);
  *view = r3dFSView();
}

// Windows has no writeback hint of its own: the lazy writer starts on dirty
// pages by itself, and the sync is what makes them durable.
int Writeback(r3dFileHandle, uint64_t, uint64_t) { return 0; }

// A rename made here with MOVEFILE_WRITE_THROUGH is on the disk when it
// returns, but the entry of a file made in a folder is promised to be only
// once the folder is flushed. FlushFileBuffers takes a folder handle opened
// for writing with backup semantics (the only way a folder can be opened).
int SyncFolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  if (back && (!slash || back > slash)) slash = back;
  std::string folder = !slash ? "." : std::string(path, static_cast<size_t>(slash - path));
  // "\x" and "C:\x" lie in a drive's root.
  if (folder.empty() || (folder.size() == 2 && folder[1] == ':')) folder += '/';
  HANDLE h = r3dWin32::OpenHandle(folder.c_str(), O_RDWR | O_DIRECTORY);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const bool ok = FlushFileBuffers(h);
  if (!ok) r3dWin32::SetErrnoFromLastError();
  const int error = errno;
  CloseHandle(h);
  errno = error;
  return ok ? 0 : -1;
}

int Close(r3dFileHandle fd) { return _close(fd); }
}  // namespace r3dFSReal

namespace {
const r3dFSSyscalls kReal = {RealOpen,   RealPwrite,   RealWrite, RealFsync,
                             RealRename, RealTruncate, RealUnlink};
r3dFSSyscalls gCalls = kReal;
}  // namespace

r3dFSSyscalls& r3dFSIO() { return gCalls; }
void r3dFSResetIO() { gCalls = kReal; }

r3dFileHandle r3dFSOpenToSync(const char* path) {
  // FlushFileBuffers needs write access to the handle.
  return gCalls.open(path, O_RDWR | O_CLOEXEC, 0);
}
