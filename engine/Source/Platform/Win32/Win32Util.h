// What the Windows platform files share: text at the system border (UTF-8
// inside, UTF-16 to Windows), paths that may pass the old 260-character
// limit, Windows errors as errno values, and the engine's file numbers.
//
// A file the engine holds is a C runtime descriptor that owns its Windows
// handle (_open_osfhandle): the same kind of number as on Linux, so the
// shared headers keep one signature, the stdio streams made from it work,
// and every call below reaches the handle with HandleOf.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "r3dOpenFlags.h"

#include <string>

namespace r3dWin32 {

// UTF-8 to UTF-16 and back; bytes that are no valid UTF-8 make the
// conversion fail (empty result, `ok` false) rather than name another file.
std::wstring Widen(const char* text, bool* ok = nullptr);
std::string Narrow(const wchar_t* text, size_t length = std::wstring::npos);

// A path for the wide file calls: slashes turned into backslashes and, when
// the path is long, made absolute with the \\?\ prefix so that it may pass
// 260 characters. Empty when `path` is no valid UTF-8 (errno EINVAL).
std::wstring WidePath(const char* path);

// errno for a Windows error code, and the same for GetLastError() set into
// errno (the value is returned too).
int ErrnoFromWin32(DWORD error);
int SetErrnoFromLastError();

// The Windows handle behind an engine file number (INVALID_HANDLE_VALUE for
// none), and a file number that takes over `handle` (-1 with errno set; the
// handle is closed then).
HANDLE HandleOf(int fd);
int AdoptHandle(HANDLE handle, int flags);

// Opens `path` as open(2) would with `flags` (O_* as above), sharing it with
// every other reader, writer and renamer as POSIX files are shared.
HANDLE OpenHandle(const char* path, int flags);

}  // namespace r3dWin32
