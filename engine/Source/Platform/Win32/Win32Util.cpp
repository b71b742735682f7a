// Text, paths, errors and file numbers at the Windows border.
#include "Win32Util.h"

#include <io.h>

#include <cerrno>

namespace r3dWin32 {

// Converts in two passes, the first only to learn the size. Null or empty text gives an empty
// string with `ok` true, so only `ok` tells it from a failed conversion.
std::wstring Widen(const char* text, bool* ok) {
  if (ok) *ok = true;
  if (!text || !*text) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) {
    if (ok) *ok = false;
    return std::wstring();
  }
  // The length -1 makes n count the terminating null: "abc" gives 4, and the resize below leaves
  // 3.
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(), n);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

std::string Narrow(const wchar_t* text, size_t length) {
  if (!text) return std::string();
  // npos means text up to its null. An explicit length converts just that many units and needs no
  // terminator.
  const int len = length == std::wstring::npos ? -1 : static_cast<int>(length);
  if (len == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, len, out.data(), n, nullptr, nullptr);
  // Only the -1 form wrote a terminator into the result; cutting one after an explicit length
  // would lose a real byte.
  if (len < 0) out.resize(static_cast<size_t>(n) - 1);
  return out;
}

std::wstring WidePath(const char* path) {
  bool ok = false;
  std::wstring w = Widen(path, &ok);
  // Both failures return an empty string, so errno tells them apart: ENOENT for a null or empty
  // path, EINVAL for bytes that did not convert.
  if (!ok || w.empty()) {
    errno = ok ? ENOENT : EINVAL;
    return std::wstring();
  }
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  if (w.rfind(L"\\\\?\\", 0) == 0) return w;
  // Short paths go as they are (the system resolves them against the current
  // folder); long ones only work absolute, with the prefix and no "." or
  // ".." left in them, which GetFullPathNameW takes care of.
  if (w.size() < MAX_PATH - 12) return w;
  // Reached from 248 characters on (260 - 12). The sizing call counts the terminator and the
  // filling call does not, so for "C:\a" n is 5 and then 4, and the resize drops the spare null.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  full.resize(n);
  // A network path loses its two leading backslashes: \\server\share becomes \\?\UNC\server\share.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

int ErrnoFromWin32(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NO_UNICODE_TRANSLATION:
      return EINVAL;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      // A code without a case of its own reads as a general I/O error, so a caller that must tell
      // it apart needs a new case above.
      return EIO;
  }
}

// Call it straight after the failed Windows call, as another one in between may replace the last
// error.
int SetErrnoFromLastError() {
  errno = ErrnoFromWin32(GetLastError());
  return errno;
}

HANDLE HandleOf(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  const intptr_t h = _get_osfhandle(fd);
  // The runtime gives -1 for a bad descriptor and -2 for a standard stream tied to no handle. The
  // descriptor still owns a handle returned here, so callers must not close it.
  return h == -1 || h == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

// On success the descriptor owns the handle, and _close on it closes both.
int AdoptHandle(HANDLE handle, int flags) {
  int crt = 0;
  if ((flags & O_ACCMODE) == O_RDONLY) crt |= _O_RDONLY;
  if (flags & O_APPEND) crt |= _O_APPEND;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), crt);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return -1;
  }
  // In text mode the runtime would translate line ends and change the bytes.
  _setmode(fd, _O_BINARY);
  return fd;
}

HANDLE OpenHandle(const char* path, int flags) {
  const std::wstring w = WidePath(path);
  if (w.empty()) return INVALID_HANDLE_VALUE;
  DWORD access = 0;
  switch (flags & O_ACCMODE) {
    case O_WRONLY:
      access = GENERIC_WRITE;
      break;
    case O_RDWR:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      access = GENERIC_READ;
      break;
  }
  // Appends go to the end in one step, as O_APPEND does: the handle may not
  // write anywhere else.
  if ((flags & O_APPEND) && (access & GENERIC_WRITE))
    access = (access & ~GENERIC_WRITE) | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
  // The most specific combination is tested first: O_CREAT | O_TRUNC gives CREATE_ALWAYS, but with
  // O_EXCL added it gives CREATE_NEW, which fails on an existing file.
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) && (flags & O_EXCL))
    disposition = CREATE_NEW;
  else if ((flags & O_CREAT) && (flags & O_TRUNC))
    disposition = CREATE_ALWAYS;
  else if (flags & O_CREAT)
    disposition = OPEN_ALWAYS;
  else if (flags & O_TRUNC)
    disposition = TRUNCATE_EXISTING;
  DWORD attrs = FILE_ATTRIBUTE_NORMAL;
  // Without this flag Windows would follow the link, and the attribute check below would see its
  // target instead.
  if (flags & O_NOFOLLOW) attrs |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Only a handle opened with backup semantics can name a folder.
  if (flags & O_DIRECTORY) attrs |= FILE_FLAG_BACKUP_SEMANTICS;
  // FALSE keeps child processes from inheriting the handle, whether or not O_CLOEXEC was passed.
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, FALSE};
  HANDLE h = CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                         disposition, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Saved first, because GetFileAttributesW below may replace the last error.
    const DWORD error = GetLastError();
    // Opening a folder as a file is refused as access denied.
    if (error == ERROR_ACCESS_DENIED && !(flags & O_DIRECTORY)) {
      const DWORD a = GetFileAttributesW(w.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return INVALID_HANDLE_VALUE;
      }
    }
    errno = ErrnoFromWin32(error);
    return INVALID_HANDLE_VALUE;
  }
  // The open handle is asked rather than the path, so the answer is about the object that was
  // opened even if the name has moved on.
  if (flags & (O_NOFOLLOW | O_DIRECTORY)) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
      SetErrnoFromLastError();
      CloseHandle(h);
      return INVALID_HANDLE_VALUE;
    }
    int refuse = 0;
    if ((flags & O_NOFOLLOW) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) refuse = ELOOP;
    // When both checks fail, as for a link to a file opened with both flags, this one wins and
    // errno is ENOTDIR.
    if ((flags & O_DIRECTORY) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) refuse = ENOTDIR;
    if (refuse) {
      CloseHandle(h);
      errno = refuse;
      return INVALID_HANDLE_VALUE;
    }
  }
  return h;
}

}  // namespace r3dWin32
