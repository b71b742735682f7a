// The console the launcher was started from (Win32).
#include "r3dPlatform.h"

#include "Win32Util.h"

#include <io.h>

#include <cstdint>
#include <cstdio>

bool r3dStdoutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// The title is the console window's, whatever standard output goes to; a
// process without a console has none to set.
void r3dSetConsoleTitle(const char* title) {
  const std::wstring w = r3dWin32::Widen(title);
  SetConsoleTitleW(w.c_str());
}

namespace {

// A file or pipe the parent handed over for the stream (a redirection, a
// test's capture) stays where the parent wants the text.
bool HandedOver(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(h);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

// The C stream on the console's device, and the process's standard handle
// with it, which the console calls here (GetStdHandle) go through.
void Bind(FILE* stream, const wchar_t* device, const wchar_t* mode, DWORD which) {
  if (!_wfreopen(device, mode, stream)) return;
  const intptr_t h = _get_osfhandle(_fileno(stream));
  if (h != -1) SetStdHandle(which, reinterpret_cast<HANDLE>(h));
}

}  // namespace

bool r3dOpenConsole() {
  const bool out = HandedOver(STD_OUTPUT_HANDLE), err = HandedOver(STD_ERROR_HANDLE),
             in = HandedOver(STD_INPUT_HANDLE);
  const HANDLE outHandle = GetStdHandle(STD_OUTPUT_HANDLE), errHandle = GetStdHandle(STD_ERROR_HANDLE),
               inHandle = GetStdHandle(STD_INPUT_HANDLE);
  // The console the launcher was started from, so its lines stay beside the
  // command that started it; a new one when it was started from none. A
  // process that has a console already is refused both (access denied).
  const bool console =
      AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED || AllocConsole();
  if (!console) return false;
  // A new or attached console takes over the process's standard handles;
  // the handed-over ones are put back, as the C streams still use them.
  if (out)
    SetStdHandle(STD_OUTPUT_HANDLE, outHandle);
  else
    Bind(stdout, L"CONOUT$", L"wb", STD_OUTPUT_HANDLE);
  if (err)
    SetStdHandle(STD_ERROR_HANDLE, errHandle);
  else
    Bind(stderr, L"CONOUT$", L"wb", STD_ERROR_HANDLE);
  if (in)
    SetStdHandle(STD_INPUT_HANDLE, inHandle);
  else
    Bind(stdin, L"CONIN$", L"r", STD_INPUT_HANDLE);
  // The log's text is UTF-8.
  SetConsoleOutputCP(CP_UTF8);
  return true;
}

bool r3dReadSecretLine(char* out, size_t size) {
  if (size == 0) return false;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  const bool console = GetConsoleMode(in, &saved) != 0;
  if (console) SetConsoleMode(in, (saved | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  // One unit at a time: nothing past the line is read, so no copy of a
  // secret stays in a buffer. The console gives UTF-16, kept as UTF-8.
  size_t n = 0;
  bool any = false;
  for (;;) {
    char bytes[4] = {};
    int count = 0;
    if (console) {
      wchar_t c[2] = {};
      DWORD got = 0;
      if (!ReadConsoleW(in, c, 1, &got, nullptr) || got == 0) break;
      if (c[0] >= 0xD800 && c[0] < 0xDC00) {
        if (!ReadConsoleW(in, c + 1, 1, &got, nullptr) || got == 0) break;
      }
      any = true;
      if (c[0] == L'\n') break;
      count = WideCharToMultiByte(CP_UTF8, 0, c, c[1] ? 2 : 1, bytes, sizeof(bytes), nullptr, nullptr);
    } else {
      DWORD got = 0;
      if (!ReadFile(in, bytes, 1, &got, nullptr) || got == 0) break;
      any = true;
      if (bytes[0] == '\n') break;
      count = 1;
    }
    for (int i = 0; i < count; ++i)
      if (n + 1 < size) out[n++] = bytes[i];
    SecureZeroMemory(bytes, sizeof(bytes));
  }
  if (n > 0 && out[n - 1] == '\r') --n;
  out[n] = 0;
  if (console) {
    SetConsoleMode(in, saved);
    DWORD written = 0;
    WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), L"\n", 1, &written, nullptr);
  }
  return any;
}
