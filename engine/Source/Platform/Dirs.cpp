// Folders on the way to a file.
#include "r3dPlatform.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

bool r3dMakePathDirs(const char* path) {
  char dir[4096];
  const size_t len = std::strlen(path);
  if (len >= sizeof(dir)) return false;
  std::memcpy(dir, path, len + 1);
  for (size_t i = 1; i < len; ++i) {
    if (dir[i] != '/') continue;
    dir[i] = '\0';
    if (mkdir(dir, 0755) != 0 && errno != EEXIST) return false;
    dir[i] = '/';
  }
  return true;
}
