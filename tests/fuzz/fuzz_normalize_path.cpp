// Relative paths and archive names from outside: the normal form and the
// mapping to a disk path must never overrun, and a mapped path must stay
// inside its folder.
#include "FuzzSupport.h"
#include "r3dArchivePath.h"
#include "r3dFile.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  std::string path(reinterpret_cast<const char*>(data), size);
  path = path.c_str();  // a C string ends at its first NUL

  char out[R3D_FS_MAX_KEY + 1];
  int rc = r3dNormalizePathChecked(path.c_str(), out);
  if (rc == R3D_PATH_OK && std::strlen(out) > path.size()) std::abort();
  if (rc == R3D_PATH_TOO_LONG && path.size() <= R3D_FS_MAX_KEY) std::abort();
  if (rc == R3D_PATH_OK && std::strchr(out, '/')) std::abort();

  char mapped[300];
  if (r3dArchiveNameToPath(path.c_str(), path.size() + 1, "inst", mapped, sizeof(mapped))) {
    std::string m = mapped;
    if (m.rfind("inst/", 0) != 0) std::abort();
    // No part of what follows may be empty, "." or "..".
    std::string rest = m.substr(5) + "/";
    for (size_t start = 0, end; (end = rest.find('/', start)) != std::string::npos; start = end + 1) {
      std::string part = rest.substr(start, end - start);
      if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos) std::abort();
    }
  }
  return 0;
}
