// morvane-sign: signs a launcher build for publishing.
//
//   morvane-sign --key KEY.pem [--resign] FILE
//
// Appends the signature trailer (see LauncherSignature.h) made with the
// Ed25519 private key in KEY.pem. A file that already carries a trailer is
// refused, since signing it again would sign the old signature too; with
// --resign its old trailer is taken off first. The file is replaced
// atomically (a temporary file in the same folder, renamed over it) and keeps
// its mode.
//
// Exit codes: 0 signed; 1 usage; 2 a file could not be read or written, or
// the key is unusable; 3 the file is already signed.
#include "LauncherSignature.h"
#include "ToolFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum { EXIT_SIGNED = 0, EXIT_USAGE = 1, EXIT_IO = 2, EXIT_ALREADY_SIGNED = 3 };

int Usage() {
  std::fprintf(stderr, "usage: morvane-sign --key KEY.pem [--resign] FILE\n");
  return EXIT_USAGE;
}

bool ReadWhole(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  *out = s.str();
  return true;
}

// Writes data next to path and renames it over path, keeping `mode`.
bool ReplaceFile(const char* path, const std::string& data, mode_t mode, std::string* error) {
  std::string tmp = std::string(path) + ".signing-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    *error = std::string("cannot create a file next to it: ") + std::strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, data) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  int savedErrno = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (ok && rename(tmp.c_str(), path) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    *error = std::string("cannot write it: ") + std::strerror(savedErrno);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* keyPath = nullptr;
  const char* filePath = nullptr;
  bool resign = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
      keyPath = argv[++i];
    } else if (std::strcmp(argv[i], "--resign") == 0) {
      resign = true;
    } else if (argv[i][0] == '-' || filePath) {
      return Usage();
    } else {
      filePath = argv[i];
    }
  }
  if (!keyPath || !filePath) return Usage();

  std::string key, file;
  if (!ReadWhole(keyPath, &key)) {
    std::fprintf(stderr, "morvane-sign: cannot read key %s\n", keyPath);
    return EXIT_IO;
  }
  struct stat st;
  const char* problem = nullptr;
  if (stat(filePath, &st) != 0)
    problem = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    problem = "not a regular file";
  else if (!ReadWhole(filePath, &file))
    problem = "read failed";
  if (problem) {
    std::fprintf(stderr, "morvane-sign: cannot read %s: %s\n", filePath, problem);
    return EXIT_IO;
  }

  size_t signedSize = 0;
  if (HasLauncherSignature(file.data(), file.size(), &signedSize)) {
    if (!resign) {
      std::fprintf(stderr, "morvane-sign: %s is already signed; use --resign to replace its signature\n",
                   filePath);
      return EXIT_ALREADY_SIGNED;
    }
    file.resize(signedSize);
  }

  std::string trailer, error;
  if (!MakeLauncherSignature(file.data(), file.size(), key, &trailer, &error)) {
    std::fprintf(stderr, "morvane-sign: key %s: %s\n", keyPath, error.c_str());
    return EXIT_IO;
  }
  file += trailer;
  if (!ReplaceFile(filePath, file, st.st_mode & 07777, &error)) {
    std::fprintf(stderr, "morvane-sign: %s: %s\n", filePath, error.c_str());
    return EXIT_IO;
  }
  std::printf("morvane-sign: signed %s (%zu bytes)\n", filePath, file.size());
  return EXIT_SIGNED;
}
