// The room left on a file system, as the launcher's own writes will find it
// (Win32).
#include "r3dPlatform.h"

#include "Win32Util.h"

#include <cerrno>

bool r3dFreeDiskSpace(const char* path, uint64_t* bytes) {
  if (!path || !*path) {
    errno = EINVAL;
    return false;
  }
  const std::wstring w = r3dWin32::WidePath(path);
  if (w.empty()) return false;
  // The bytes available to the caller: quotas and what is kept from it
  // count, as they would for its writes.
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW(w.c_str(), &available, nullptr, nullptr)) {
    r3dWin32::SetErrnoFromLastError();
    return false;
  }
  *bytes = available.QuadPart;
  return true;
}
