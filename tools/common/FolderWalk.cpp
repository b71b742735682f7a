#include "FolderWalk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

bool Walk(const std::string& root, const std::string& rel, std::vector<WalkedFile>& out, std::string& error) {
  std::string dirPath = rel.empty() ? root : root + "/" + rel;
  DIR* dir = opendir(dirPath.c_str());
  if (!dir) {
    error = "cannot read folder " + dirPath + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    errno = 0;
  }
  int readErr = errno;
  closedir(dir);
  if (readErr) {
    error = "cannot read folder " + dirPath + ": " + std::strerror(readErr);
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string childRel = rel.empty() ? name : rel + "/" + name;
    std::string full = root + "/" + childRel;
    struct stat ls, st;
    if (lstat(full.c_str(), &ls) != 0) {
      error = "cannot look at " + full + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISDIR(ls.st_mode)) {
      if (!Walk(root, childRel, out, error)) return false;
      continue;
    }
    if (S_ISLNK(ls.st_mode)) {
      if (stat(full.c_str(), &st) != 0) {
        error = "dangling symbolic link " + full;
        return false;
      }
      if (!S_ISREG(st.st_mode)) {
        error = "symbolic link " + full + " does not lead to a regular file";
        return false;
      }
    } else if (S_ISREG(ls.st_mode)) {
      st = ls;
    } else {
      error = "not a regular file: " + full;
      return false;
    }
    out.push_back({childRel, full, static_cast<uint64_t>(st.st_size)});
  }
  return true;
}

}  // namespace

bool WalkFolder(const std::string& root, std::vector<WalkedFile>& out, std::string& error) {
  out.clear();
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "not a folder: " + root;
    return false;
  }
  if (!Walk(root, "", out, error)) return false;
  // Each folder was sorted on its own; sort the whole list once more so that
  // "a/x" and "a-b" fall in plain byte order too.
  std::sort(out.begin(), out.end(),
            [](const WalkedFile& a, const WalkedFile& b) { return a.relPath < b.relPath; });
  return true;
}
