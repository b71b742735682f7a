#include "ToolFiles.h"

#include "r3dFileSystem.h"
#include "r3dPlatform.h"

#include <cerrno>
#include <cstring>

namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool WriteAll(int fd, const std::string& data) { return r3dWriteAll(fd, data.data(), data.size()); }

bool MakeFolders(const std::string& path, std::string& why) {
  std::string part;
  if (r3dMakeFolders(path.c_str(), 0755, &part)) return true;
  why = errno == ENOTDIR ? "not a folder: " + part : Errno("cannot make folder " + part);
  return false;
}

bool ReplaceFile(const std::string& path, const std::string& data, std::string& why, int mode) {
  const std::string tmp = path + ".tmp";
  // A given mode is kept exactly (a signed launcher keeps its run bits).
  const r3dWriteResult r = mode < 0 ? r3dReplaceFile(path.c_str(), tmp.c_str(), data.data(), data.size(), 0644, false)
                                    : r3dReplaceFile(path.c_str(), tmp.c_str(), data.data(), data.size(),
                                                     static_cast<mode_t>(mode), true);
  if (r) return true;
  errno = r.error;
  why = r.failed == r3dWriteResult::RENAME ? Errno("cannot rename " + tmp + " to " + path)
                                           : Errno("cannot write " + tmp);
  return false;
}

bool ReadWholeFile(const std::string& path, unsigned long long expectedSize, std::string& data,
                   std::string& why) {
  const bool read = r3dReadWholeFile(path.c_str(), &data, expectedSize);
  if (read && data.size() == expectedSize) return true;
  // Longer or shorter than when it was listed: it changed under us.
  why = read || errno == EFBIG ? path + " changed while it was being read" : Errno("cannot read " + path);
  return false;
}

bool RemoveArchiveFiles(const std::string& base, std::string& why) {
  for (int n = 0; n <= R3D_FS_MAX_VOLUMES; ++n) {
    char name[4096];
    r3dFSFormatFileName(name, sizeof(name), base.c_str(), n);
    if (!r3dRemoveFile(name)) {
      why = Errno("cannot remove " + std::string(name));
      return false;
    }
  }
  return true;
}
