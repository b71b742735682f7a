// Shared libraries opened by their full path (Win32): the Steam client
// library the launcher keeps in its install folder, and whatever it needs
// from that folder and System32 only, never from the current folder or PATH.
#include "r3dFSIO.h"
#include "r3dPlatform.h"

#include "Win32Util.h"

#include <cerrno>
#include <cstring>

namespace {
std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s = text ? r3dWin32::Narrow(text) : "error " + std::to_string(error);
  LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}
}  // namespace

void* r3dOpenLibrary(const char* path, std::string* why) {
  const r3dFileHandle fd = r3dOpenForReading(path);
  if (fd == R3D_NO_FILE) {
    if (why) *why = errno == EINVAL ? "not a regular file" : std::strerror(errno);
    return nullptr;
  }
  r3dFSIO().close(fd);
  // The restricted search takes only a full path.
  const std::wstring given = r3dWin32::WidePath(path);
  std::wstring w(GetFullPathNameW(given.c_str(), 0, nullptr, nullptr), L'\0');
  w.resize(GetFullPathNameW(given.c_str(), static_cast<DWORD>(w.size()), w.data(), nullptr));
  HMODULE library =
      LoadLibraryExW(w.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library && why) *why = ErrorText(GetLastError());
  return reinterpret_cast<void*>(library);
}

void* r3dLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void r3dCloseLibrary(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}
