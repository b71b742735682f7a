// Process paths.
#include "r3dPlatform.h"

#include <unistd.h>

bool r3dGetExecutablePath(char* out, size_t size) {
  if (size == 0) return false;
  ssize_t n = readlink("/proc/self/exe", out, size);
  // readlink cuts silently and adds no NUL, so a full buffer counts as failure: size 8 takes at
  // most 7 bytes of path.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    out[0] = '\0';
    return false;
  }
  out[n] = '\0';
  return true;
}

bool r3dGetCurrentDir(char* out, size_t size) {
  if (size == 0) return false;
  if (!getcwd(out, size)) {
    out[0] = '\0';
    return false;
  }
  return true;
}
