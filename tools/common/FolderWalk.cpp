#include "FolderWalk.h"

#include "r3dPlatform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

bool Walk(const std::string& root, const std::string& rel, std::vector<WalkedFile>& out, std::string& error) {
  std::string dirPath = rel.empty() ? root : root + "/" + rel;
  std::vector<std::string> names;
  if (!r3dListFolder(dirPath.c_str(), &names)) {
    error = "cannot read folder " + dirPath + ": " + std::strerror(errno);
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string childRel = rel.empty() ? name : rel + "/" + name;
    std::string full = root + "/" + childRel;
    // A link is followed to the file it leads to; a link to a folder is not
    // walked.
    const bool link = r3dIsSymbolicLink(full.c_str());
    r3dFileInfo st;
    if (!r3dGetFileInfo(full.c_str(), &st)) {
      error =
          link ? "dangling symbolic link " + full : "cannot look at " + full + ": " + std::strerror(errno);
      return false;
    }
    if (st.folder && !link) {
      if (!Walk(root, childRel, out, error)) return false;
      continue;
    }
    if (!st.regular) {
      error =
          link ? "symbolic link " + full + " does not lead to a regular file" : "not a regular file: " + full;
      return false;
    }
    out.push_back({childRel, full, st.size});
  }
  return true;
}

}  // namespace

bool WalkFolder(const std::string& root, std::vector<WalkedFile>& out, std::string& error) {
  out.clear();
  r3dFileInfo st;
  if (!r3dGetFileInfo(root.c_str(), &st) || !st.folder) {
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
