// Folders on the way to a file.
#include "r3dPlatform.h"

#include <cstring>
#include <string>

bool r3dMakePathDirs(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash || slash == path) return true;
  return r3dMakeFolders(std::string(path, static_cast<size_t>(slash - path)).c_str(), 0755);
}
