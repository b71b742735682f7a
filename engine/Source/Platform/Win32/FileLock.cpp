// Whole-file locks (LockFileEx) that never wait: released by the system when
// the holder dies, so a killed launcher never leaves a stale lock behind.
#include "r3dPlatform.h"

#include "Win32Util.h"

#include <io.h>

#include <cerrno>

namespace {

// The lock file is opened without FILE_SHARE_DELETE: while it is held,
// nobody can remove or rename it and make another launcher lock a new file
// at its name.
HANDLE OpenLockFile(const std::wstring& path, DWORD access) {
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, FALSE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Removes what stands at `path` that is no regular file: a link or an empty
// folder. A folder with something in it is left as it is (ENOTEMPTY): the
// launcher never writes into its lock, so whatever is inside is someone's.
bool RemoveNonRegular(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return r3dWin32::SetErrnoFromLastError() == ENOENT;
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    if (RemoveDirectoryW(path.c_str())) return true;
    if (r3dWin32::SetErrnoFromLastError() == EEXIST) errno = ENOTEMPTY;
    return false;
  }
  // A plain file that cannot be opened is someone else's, not a plant.
  if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    errno = EACCES;
    return false;
  }
  return DeleteFileW(path.c_str()) || r3dWin32::SetErrnoFromLastError() == ENOENT;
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
  const std::wstring w = r3dWin32::WidePath(path);
  if (w.empty()) return Fail(errno);
  for (int attempt = 0; attempt < 3; ++attempt) {
    HANDLE h = OpenLockFile(w, GENERIC_READ | GENERIC_WRITE);
    // A lock file another user of a shared install folder made is taken
    // with read access: LockFileEx needs either.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) h = OpenLockFile(w, GENERIC_READ);
    const DWORD openError = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      OVERLAPPED ov = {};
      if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &ov)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return LOCK_BUSY;
        return Fail(r3dWin32::ErrnoFromWin32(err));
      }
      const int fd = r3dWin32::AdoptHandle(h, O_RDONLY);
      if (fd < 0) return Fail(errno);
      fd_ = fd;
      return LOCK_TAKEN;
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // Held by another launcher: its handle shares no deletion, and a new
    // open of it is refused while it is being cleared.
    if (openError == ERROR_SHARING_VIOLATION) return LOCK_BUSY;
    const bool planted = openError == ERROR_SUCCESS || openError == ERROR_ACCESS_DENIED;
    if (!planted) return Fail(r3dWin32::ErrnoFromWin32(openError));
    if (!RemoveNonRegular(w)) return Fail(errno);
  }
  return Fail(EBUSY);
}

void r3dFileLock::Release() {
  if (fd_ >= 0) {
    // Closing the handle gives the lock up.
    _close(fd_);
    fd_ = -1;
  }
}
