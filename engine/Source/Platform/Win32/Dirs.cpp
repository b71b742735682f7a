// Folders on the way to a file, the launcher's own folders and the home
// folder (Win32).
#include "r3dFSIO.h"
#include "r3dPlatform.h"

#include "Win32Util.h"

#include <shlobj.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
bool IsSep(char c) { return c == '/' || c == '\\'; }

// Where the first part that can be made starts: past "C:", "C:\" or the
// "\\server\share" of a network path.
size_t RootLength(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':') return p.size() >= 3 && IsSep(p[2]) ? 3 : 2;
  if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) {
    size_t i = 2, seps = 0;
    while (i < p.size() && seps < 2) {
      if (IsSep(p[i])) ++seps;
      ++i;
    }
    return i;
  }
  return p.size() && IsSep(p[0]) ? 1 : 0;
}

bool IsFolder(const std::string& part) {
  r3dFSFileStat st;
  return r3dFSIO().statPath(part.c_str(), &st) == 0 && st.folder;
}

bool MakeFolder(const std::string& part) {
  return r3dFSIO().makeFolder(part.c_str(), 0700) == 0 || errno == EEXIST;
}
}  // namespace

// Folders have no mode bits on Windows: what may be done in them follows
// from their parents' access lists.
bool r3dMakeFolders(const char* folder, r3dFileMode, std::string* failedPart) {
  const std::string path(folder);
  for (size_t i = RootLength(path) + 1; i <= path.size(); ++i) {
    if (i < path.size() && !IsSep(path[i])) continue;
    if (IsSep(path[i - 1])) continue;  // "a//b", or a closing slash
    const std::string part = path.substr(0, i);
    if (!MakeFolder(part)) {
      if (failedPart) *failedPart = part;
      return false;
    }
    if (!IsFolder(part)) {
      if (failedPart) *failedPart = part;
      errno = ENOTDIR;
      return false;
    }
  }
  return true;
}

bool r3dMakePathDirs(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  if (back && (!slash || back > slash)) slash = back;
  if (!slash || slash == path) return true;
  return r3dMakeFolders(std::string(path, static_cast<size_t>(slash - path)).c_str(), 0755);
}

// The per-user folders below the user's profile are the user's alone by
// their inherited access list; nothing is tightened here.
bool r3dMakeOwnFolders(const char* base, const char* own, bool create, std::string* failedPart) {
  if (create && !r3dMakeFolders(base, 0700, failedPart)) return false;
  std::string path = base;
  while (path.size() > 1 && IsSep(path.back())) path.pop_back();
  for (const char* p = own; *p;) {
    const char* end = std::strchr(p, '/');
    const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len) path += "/" + std::string(p, len);
    p += len + (end ? 1 : 0);
    if (!len) continue;
    if (create && !MakeFolder(path)) {
      if (failedPart) *failedPart = path;
      return false;
    }
    if (!IsFolder(path)) {
      const std::wstring w = r3dWin32::WidePath(path.c_str());
      const bool missing = w.empty() || GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES;
      if (!create && missing) return true;  // nothing there yet
      if (failedPart) *failedPart = path;
      errno = missing ? ENOENT : ENOTDIR;
      return false;
    }
  }
  return true;
}

namespace {
std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR known = nullptr;
  std::string path;
  if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &known) == S_OK) path = r3dWin32::Narrow(known);
  CoTaskMemFree(known);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path.size() >= 3 && path[1] == ':' ? path : "";
}
}  // namespace

std::string r3dHomeFolder() { return KnownFolder(FOLDERID_Profile); }

// The data (the crash dump) stays on this machine; the settings would roam
// with the user, were they not in the registry.
std::string r3dUserHomeFolder(r3dUserHome which) {
  return KnownFolder(which == R3D_USER_DATA ? FOLDERID_LocalAppData : FOLDERID_RoamingAppData);
}
