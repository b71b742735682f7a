// The console the launcher was started from (Win32).
#include "r3dPlatform.h"

#include "Win32Util.h"

bool r3dStdoutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void r3dSetConsoleTitle(const char* title) {
  if (!r3dStdoutIsTerminal()) return;
  const std::wstring w = r3dWin32::Widen(title);
  SetConsoleTitleW(w.c_str());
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
