// What the maintainer tools need of the system beyond files (Win32).
#include "r3dPlatform.h"

#include "Win32Util.h"

#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// The Windows heap hands blocks this large to VirtualAlloc and gives them
// back with VirtualFree when they are freed: nothing to tune.
void r3dGiveBackLargeBuffers() {}

namespace {
// A temporary file that nobody else can open and that goes with its last
// handle: the C runtime of Windows has no stream in memory.
FILE* ScratchStream() {
  wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH || !GetTempFileNameW(folder, L"r3d", 0, name)) {
    r3dWin32::SetErrnoFromLastError();
    return nullptr;
  }
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    r3dWin32::SetErrnoFromLastError();
    DeleteFileW(name);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* f = _fdopen(fd, "w+b");
  if (!f) _close(fd);
  return f;
}
}  // namespace

bool r3dCollectStream(std::string* out, const std::function<bool(FILE*)>& write) {
  out->clear();
  FILE* f = ScratchStream();
  if (!f) return false;
  bool ok = write(f) && std::fflush(f) == 0 && std::fseek(f, 0, SEEK_SET) == 0;
  char buf[65536];
  size_t n;
  while (ok && (n = std::fread(buf, 1, sizeof(buf), f)) > 0) out->append(buf, n);
  ok = ok && !std::ferror(f);
  return std::fclose(f) == 0 && ok;
}

namespace {
std::mutex gHoldLock;
std::condition_variable gReleased;
int gHolds = 0;

// Runs on a thread of its own for each console event. While the signals are
// held it waits; then it passes the event on, and Windows' own handler ends
// the process as it would have at once.
BOOL WINAPI WaitWhileHeld(DWORD) {
  std::unique_lock<std::mutex> lock(gHoldLock);
  gReleased.wait(lock, [] { return gHolds == 0; });
  return FALSE;
}
}  // namespace

// Ctrl+C, Ctrl+Break and a closed console come to every process on the
// console as events on a thread of their own: held for the whole process,
// not only the calling thread.
void r3dHoldStopSignals() {
  static const bool installed = SetConsoleCtrlHandler(WaitWhileHeld, TRUE) != 0;
  (void)installed;
  std::lock_guard<std::mutex> lock(gHoldLock);
  ++gHolds;
}

void r3dReleaseStopSignals() {
  {
    std::lock_guard<std::mutex> lock(gHoldLock);
    if (gHolds == 0 || --gHolds > 0) return;
  }
  gReleased.notify_all();
}

namespace {
// A handle that only asks about the file or folder at `path` (links
// followed): backup semantics open folders too.
HANDLE QueryHandle(const char* path) {
  const std::wstring w = r3dWin32::WidePath(path);
  if (w.empty()) return INVALID_HANDLE_VALUE;
  HANDLE h =
      CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) r3dWin32::SetErrnoFromLastError();
  return h;
}
}  // namespace

bool r3dSameFile(const char* a, const char* b) {
  HANDLE ha = QueryHandle(a);
  if (ha == INVALID_HANDLE_VALUE) return false;
  HANDLE hb = QueryHandle(b);
  BY_HANDLE_FILE_INFORMATION ia, ib;
  const bool ok = hb != INVALID_HANDLE_VALUE && GetFileInformationByHandle(ha, &ia) &&
                  GetFileInformationByHandle(hb, &ib);
  CloseHandle(ha);
  if (hb != INVALID_HANDLE_VALUE) CloseHandle(hb);
  return ok && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

// The name Windows gives the file behind the handle, in the form a caller
// above this layer uses: "C:/a/b" ("//server/share/a" for a network path),
// without the "\\?\" of long paths.
bool r3dResolvePath(const char* path, std::string* out) {
  HANDLE h = QueryHandle(path);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring name(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
  if (n >= name.size()) {
    name.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
  }
  if (n == 0 || n >= name.size()) r3dWin32::SetErrnoFromLastError();
  CloseHandle(h);
  if (n == 0 || n >= name.size()) return false;
  name.resize(n);
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0)
    name = L"\\\\" + name.substr(8);
  else if (name.rfind(L"\\\\?\\", 0) == 0)
    name = name.substr(4);
  std::string narrow = r3dWin32::Narrow(name.c_str(), name.size());
  for (char& c : narrow)
    if (c == '\\') c = '/';
  *out = narrow;
  return true;
}

// The command line as Windows keeps it (UTF-16), split as the C runtime
// splits it.
void r3dUtf8Arguments(int* argc, char*** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return;
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.clear();
  for (int i = 0; i < n; ++i) texts.push_back(r3dWin32::Narrow(wide[i]));
  LocalFree(wide);
  pointers.clear();
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  *argc = n;
  *argv = pointers.data();
}
