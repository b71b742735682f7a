// Process paths (Win32). Paths leave the platform layer with forward
// slashes, which Windows takes as well, so the shared code splits them at
// '/' on both systems.
#include "r3dPlatform.h"

#include "Win32Util.h"

#include <cstring>

namespace {
bool CopyOut(const std::wstring& w, char* out, size_t size) {
  std::string s = r3dWin32::Narrow(w.c_str(), w.size());
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.empty() || s.size() >= size) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, s.c_str(), s.size() + 1);
  return true;
}
}  // namespace

bool r3dGetExecutablePath(char* out, size_t size) {
  if (size == 0) return false;
  std::wstring w(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, w.data(), static_cast<DWORD>(w.size()));
    if (n == 0) {
      out[0] = '\0';
      return false;
    }
    if (n < w.size()) {
      w.resize(n);
      break;
    }
    if (w.size() >= 32768) {
      out[0] = '\0';
      return false;
    }
    w.resize(w.size() * 2);
  }
  if (w.rfind(L"\\\\?\\", 0) == 0) w.erase(0, 4);
  return CopyOut(w, out, size);
}

bool r3dGetCurrentDir(char* out, size_t size) {
  if (size == 0) return false;
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) {
    out[0] = '\0';
    return false;
  }
  std::wstring w(n, L'\0');
  w.resize(GetCurrentDirectoryW(n, w.data()));
  if (w.rfind(L"\\\\?\\", 0) == 0) w.erase(0, 4);
  return CopyOut(w, out, size);
}
