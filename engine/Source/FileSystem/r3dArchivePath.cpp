// The one place where an archive name becomes a disk path. Names arrive in
// downloaded file lists, so anything that could point outside the target
// folder is refused rather than repaired.
#include "r3dArchivePath.h"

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

bool r3dArchiveNameToPath(const char* name, size_t nameSize, const char* folder, char* out,
                          size_t size) {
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
    if (plen == 0) return false;                                       // "a\\\\b", "a\\"
    if (plen == 1 && part[0] == '.') return false;
    if (plen == 2 && part[0] == '.' && part[1] == '.') return false;
    if (first && std::memchr(part, ':', plen)) return false;           // "C:", "C:x"
    path.append(part, plen);
    if (end == len) break;
    path += '/';
    start = end + 1;
  }

  if (path.size() >= size) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}
