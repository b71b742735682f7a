// The room left on a file system, as the launcher's own writes will find it.
#include "r3dPlatform.h"

#include <sys/statvfs.h>

#include <cerrno>

bool r3dFreeDiskSpace(const char* path, uint64_t* bytes) {
  struct statvfs st = {};
  if (!path || !*path) {
    errno = EINVAL;
    return false;
  }
  if (statvfs(path, &st) != 0) return false;
  // f_bavail, not f_bfree: the blocks kept for root are no room for a
  // player's program.
  const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  *bytes = static_cast<uint64_t>(st.f_bavail) * unit;
  return true;
}
