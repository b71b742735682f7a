// Folders on the way to a file, and the launcher's own folders. Folders are
// made through the file system's call table (r3dFSIO.h), so that tests can
// make any one of them fail.
#include "r3dFSIO.h"
#include "r3dPlatform.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

bool r3dMakeFolders(const char* folder, mode_t mode, std::string* failedPart) {
  r3dFSSyscalls& io = r3dFSIO();
  const std::string path(folder);
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (path[i - 1] == '/') continue;  // "a//b", or a closing slash
    const std::string part = path.substr(0, i);
    if (io.makeFolder(part.c_str(), mode) != 0 && errno != EEXIST) {
      if (failedPart) *failedPart = part;
      return false;
    }
    r3dFSFileStat st;
    if (io.statPath(part.c_str(), &st) != 0 || !st.folder) {
      if (failedPart) *failedPart = part;
      errno = ENOTDIR;
      return false;
    }
  }
  return true;
}

bool r3dMakePathDirs(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash || slash == path) return true;
  return r3dMakeFolders(std::string(path, static_cast<size_t>(slash - path)).c_str(), 0755);
}

bool r3dMakeOwnFolders(const char* base, const char* own, bool create, std::string* failedPart) {
  if (create && !r3dMakeFolders(base, 0700, failedPart)) return false;
  std::string path = base;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto fail = [&](int err) {
    if (failedPart) *failedPart = path;
    errno = err;
    return false;
  };
  for (const char* p = own; *p;) {
    const char* end = std::strchr(p, '/');
    const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len) path += "/" + std::string(p, len);
    p += len + (end ? 1 : 0);
    if (!len) continue;
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
    // A link to a folder is the player's choice (the data on another disk):
    // followed, and its folder tightened like any other.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (!create && errno == ENOENT) return true;  // nothing there to tighten
      return fail(errno);
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    // Anyone who may write the folder may replace what the launcher keeps
    // there (the login token the game reads): only its owner may.
    if (ok && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) ok = fchmod(fd, 0700) == 0;
    const int err = errno;
    close(fd);
    if (!ok) return fail(err);
  }
  return true;
}

std::string r3dHomeFolder() {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    struct passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  return home && home[0] == '/' ? home : "";
}

std::string r3dUserHomeFolder(r3dUserHome which) {
  const char* xdg = std::getenv(which == R3D_USER_DATA ? "XDG_DATA_HOME" : "XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const std::string home = r3dHomeFolder();
  if (home.empty()) return "";
  return home + (which == R3D_USER_DATA ? "/.local/share" : "/.config");
}
