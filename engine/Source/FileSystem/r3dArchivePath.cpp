// The one place where an archive name becomes a disk path. Names arrive in
// downloaded file lists, so anything that could point outside the target
// folder is refused rather than repaired.
#include "r3dArchivePath.h"

#include "r3d.h"
#include "r3dFileSystem.h"

#include <cstring>
#include <string>

namespace {
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "", ".", ".\\" and "./" all name the current directory.
bool IsCurrentDir(const char* folder) {
  return folder[0] == '\0' ||
         (folder[0] == '.' && (folder[1] == '\0' || (IsSeparator(folder[1]) && folder[2] == '\0')));
}
}  // namespace

bool r3dArchiveNameToPath(const char* name, size_t nameSize, const char* folder, char* out, size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  const size_t len = strnlen(name, nameSize);
  if (len == 0 || len == nameSize) return false;  // empty, or no terminator in the field
  if (IsSeparator(name[0])) return false;         // absolute

  std::string path;
  if (!IsCurrentDir(folder)) {
    path = folder;
    for (char& c : path)
      if (c == '\\') c = '/';
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path != "/") path += '/';
  }

  size_t start = 0;
  for (bool first = true; start <= len; first = false) {
    size_t end = start;
    while (end < len && !IsSeparator(name[end])) ++end;
    const char* part = name + start;
    const size_t plen = end - start;
    if (plen == 0) return false;  // "a\\\\b", "a\\"
    if (plen == 1 && part[0] == '.') return false;
    if (plen == 2 && part[0] == '.' && part[1] == '.') return false;
    if (first && std::memchr(part, ':', plen)) return false;  // "C:", "C:x"
    path.append(part, plen);
    if (end == len) break;
    path += '/';
    start = end + 1;
  }

  if (path.size() >= size) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

// ---- Path normalisation ----------------------------------------------------

int r3dNormalizePathChecked(const char* path, char* out) {
  out[0] = '\0';
  const size_t len = strnlen(path, R3D_FS_MAX_KEY + 1);
  if (len > R3D_FS_MAX_KEY) return R3D_PATH_TOO_LONG;
  if (len == 0) return R3D_PATH_OK;

  // Back-slashes only; the second of two adjacent separators goes.
  char copy[R3D_FS_MAX_KEY + 1];
  size_t n = 0;
  for (size_t i = 0; i < len;) {
    char c = path[i];
    copy[n++] = IsSeparator(c) ? '\\' : c;
    i += (IsSeparator(c) && i + 1 < len && IsSeparator(path[i + 1])) ? 2 : 1;
  }
  while (n > 0 && copy[n - 1] == ' ') --n;
  copy[n] = '\0';

  if (!std::strchr(copy, '\\') || !std::strstr(copy, ".\\")) {
    std::memcpy(out, copy, n + 1);
    return R3D_PATH_OK;
  }

  // Directory parts are resolved; the final name is kept as it stands.
  const char* parts[R3D_FS_MAX_KEY + 1];
  size_t partLen[R3D_FS_MAX_KEY + 1];
  int kept = 0;
  const char* p = copy;
  for (const char* sep; (sep = std::strchr(p, '\\')); p = sep + 1) {
    size_t plen = static_cast<size_t>(sep - p);
    if (plen == 1 && p[0] == '.') continue;
    if (plen >= 2 && p[0] == '.' && p[1] == '.') {
      if (kept == 0) return R3D_PATH_ABOVE_ROOT;
      --kept;
      continue;
    }
    parts[kept] = p;
    partLen[kept] = plen;
    ++kept;
  }
  size_t o = 0;
  for (int i = 0; i < kept; ++i) {
    std::memcpy(out + o, parts[i], partLen[i]);
    o += partLen[i];
    out[o++] = '\\';
  }
  std::strcpy(out + o, p);  // the result is never longer than the copy
  return R3D_PATH_OK;
}

bool r3dNormalizePath(const char* path, char* out) {
  int rc = r3dNormalizePathChecked(path, out);
  if (rc == R3D_PATH_ABOVE_ROOT) r3dFatal("can't go beyond root directory: %s\n", path);
  if (rc == R3D_PATH_TOO_LONG) {
    r3dLogWrite("r3dFile: path too long: %.255s...\n", path);
    return false;
  }
  return true;
}
