#include "ToolFiles.h"

#include "r3dFileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

bool MakeFolders(const std::string& path, std::string& why) {
  if (path.empty()) return true;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) {
      struct stat st;
      if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = "not a folder: " + part;
        return false;
      }
      continue;
    }
    why = Errno("cannot make folder " + part);
    return false;
  }
  return true;
}

bool ReplaceFile(const std::string& path, const std::string& data, std::string& why, int mode) {
  std::string tmp = path + ".tmp";
  // A leftover of an interrupted run, or a link planted under the name, goes
  // first: the data is only ever written into a file made here.
  if (unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    why = Errno("cannot remove " + tmp);
    return false;
  }
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = Errno("cannot write " + tmp);
    return false;
  }
  bool ok = WriteAll(fd, data) && (mode < 0 || fchmod(fd, static_cast<mode_t>(mode)) == 0) &&
            fsync(fd) == 0;
  if (!ok) why = Errno("cannot write " + tmp);
  if (close(fd) != 0 && ok) {
    why = Errno("cannot write " + tmp);
    ok = false;
  }
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    why = Errno("cannot rename " + tmp + " to " + path);
    ok = false;
  }
  if (!ok) unlink(tmp.c_str());
  return ok;
}

bool ReadWholeFile(const std::string& path, unsigned long long expectedSize, std::string& data,
                   std::string& why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = Errno("cannot read " + path);
    return false;
  }
  data.resize(expectedSize);
  size_t got = 0;
  bool ok = true;
  while (got < data.size()) {
    ssize_t r = read(fd, data.data() + got, data.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      why = Errno("cannot read " + path);
      ok = false;
      break;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  char extra;
  if (ok && (got != data.size() || read(fd, &extra, 1) != 0)) {
    why = path + " changed while it was being read";
    ok = false;
  }
  close(fd);
  return ok;
}

bool RemoveArchiveFiles(const std::string& base, std::string& why) {
  for (int n = 0; n <= R3D_FS_MAX_VOLUMES; ++n) {
    char name[4096];
    r3dFSFormatFileName(name, sizeof(name), base.c_str(), n);
    if (unlink(name) != 0 && errno != ENOENT) {
      why = Errno("cannot remove " + std::string(name));
      return false;
    }
  }
  return true;
}
