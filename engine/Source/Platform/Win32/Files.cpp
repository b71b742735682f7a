// Creating files where others may have planted something (Win32): the
// install folder can be writable by more people than the launcher's user,
// so a link left at a name the launcher writes must never send the bytes
// elsewhere.
#include "r3dFSIO.h"
#include "r3dPlatform.h"

#include "Win32Util.h"

#include <io.h>

#include <cerrno>

int r3dCreateFile(const char* path, int flags, r3dFileMode mode,
                  int (*openCall)(const char* path, int flags, r3dFileMode mode)) {
  // Removing first makes CREATE_NEW mean "ours": whatever appears in
  // between makes the open fail instead of being written through.
  const std::wstring w = r3dWin32::WidePath(path);
  if (w.empty()) return -1;
  if (!DeleteFileW(w.c_str()) && r3dWin32::SetErrnoFromLastError() != ENOENT) return -1;
  const int all = flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  return openCall ? openCall(path, all, mode) : r3dFSIO().open(path, all, mode);
}

bool r3dIsOwnFile(int fd, const char* path) {
  HANDLE open = r3dWin32::HandleOf(fd);
  if (open == INVALID_HANDLE_VALUE) return false;
  HANDLE named = r3dWin32::OpenHandle(path, O_RDONLY | O_NOFOLLOW);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  const bool ok = GetFileInformationByHandle(open, &a) && GetFileInformationByHandle(named, &b);
  CloseHandle(named);
  return ok && !(b.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

FILE* r3dCreateFileStream(const char* path, const char* mode) {
  const int fd = r3dCreateFile(path, O_WRONLY, 0644);
  FILE* f = fd >= 0 ? _fdopen(fd, mode) : nullptr;
  if (fd >= 0 && !f) _close(fd);
  return f;
}

// The wide open: the runtime's narrow fopen reads a path in the system's
// code page, not UTF-8.
FILE* r3dOpenFileStream(const char* path, const char* mode) {
  const std::wstring w = r3dWin32::WidePath(path);
  bool ok = false;
  const std::wstring m = r3dWin32::Widen(mode, &ok);
  if (w.empty() || !ok || m.empty()) {
    if (!w.empty()) errno = EINVAL;
    return nullptr;
  }
  return _wfopen(w.c_str(), m.c_str());
}

int r3dOpenForAppend(const char* path) {
  HANDLE h = r3dWin32::OpenHandle(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW);
  return h == INVALID_HANDLE_VALUE ? -1 : r3dWin32::AdoptHandle(h, O_WRONLY | O_APPEND);
}

void r3dWriteRaw(int fd, const void* data, size_t size) {
  HANDLE h = r3dWin32::HandleOf(fd);
  DWORD n = 0;
  if (h != INVALID_HANDLE_VALUE) WriteFile(h, data, static_cast<DWORD>(size), &n, nullptr);
}

void r3dWriteToStdout(const void* data, size_t size) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD n = 0;
  if (h && h != INVALID_HANDLE_VALUE) WriteFile(h, data, static_cast<DWORD>(size), &n, nullptr);
}

void r3dCloseRaw(int fd) { _close(fd); }

int r3dAccess(const char* path, int mode) {
  const std::wstring w = r3dWin32::WidePath(path);
  if (w.empty()) return -1;
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    r3dWin32::SetErrnoFromLastError();
    return -1;
  }
  // Read access is the attributes' to give only through ACLs, which the
  // open itself checks; a read-only file cannot be written.
  if ((mode & 2) && (a & FILE_ATTRIBUTE_READONLY) && !(a & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

void r3dMakeOwnerWritable(const char* path) {
  const std::wstring w = r3dWin32::WidePath(path);
  if (w.empty()) return;
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
      (a & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(w.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
}
