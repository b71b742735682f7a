// The list of files a build is made of: every regular file under a folder,
// in one fixed order, so that the same folder always gives the same archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WalkedFile {
  std::string relPath;   // path below the root, parts separated by '/'
  std::string fullPath;  // root + "/" + relPath
  uint64_t size = 0;
};

// Collects every regular file below `root`, sorted by relPath byte for byte
// (the archive order does not depend on the order the disk lists them in).
// Symbolic links to regular files count as those files; a link to a folder,
// a dangling link and special files (fifos, sockets, devices) are refused,
// because a build holds plain files only and a folder link may loop or leave
// the tree. Empty folders leave no trace. False with a reason on the first
// problem.
bool WalkFolder(const std::string& root, std::vector<WalkedFile>& out, std::string& error);
