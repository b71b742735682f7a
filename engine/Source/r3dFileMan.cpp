// The engine's file access layer: read-only streams over disk files or over
// whole files taken out of gFileSystem, the existence test, the write-open
// and the per-user data folder. The normal form of relative paths lives
// beside the archive's names (r3dArchivePath), which never calls back here.
//
// Disk always wins: a path that opens on disk never reaches the archive, so
// a loose file placed next to the game overrides the archived one.
#include "r3dFile.h"

#include "r3d.h"
#include "r3dArchiveLock.h"
#include "r3dPlatform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {
constexpr size_t kDiskBufferSize = 64000;
}  // namespace

// ---- Streams ---------------------------------------------------------------

r3dFile* r3dFileOpen(const char* path, const char* mode) {
  if (std::strchr(mode, 'w'))
    r3dFatal("[%s] do not use r3dFile for writing, use FILE* and fopen_for_write instead", path);

  std::lock_guard<std::recursive_mutex> guard(r3dArchiveLock());
  if (FILE* disk = r3dOpenFileStream(path, mode)) {
    auto f = std::make_unique<r3dFile>();
    std::snprintf(f->name, sizeof(f->name), "%s", path);
    f->file.reset(disk);
    std::fseek(disk, 0, SEEK_END);
    long end = std::ftell(disk);
    std::fseek(disk, 0, SEEK_SET);
    f->size = end > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end < 0 ? 0 : end);
    std::setvbuf(disk, nullptr, _IOFBF, kDiskBufferSize);
    return f.release();
  }

  const r3dFileEntry* fe = gFileSystem.FindFile(path);
  if (!fe) {
    r3dLogWrite("r3dFile: can't open %s\n", path);
    return nullptr;
  }
  uint8_t* data = nullptr;
  uint32_t dwsize = 0;
  const bool read = gFileSystem.GetFileData(fe, &data, &dwsize);
  std::unique_ptr<uint8_t[]> owned(data);
  if (!read) r3dFatal("failed to get file data for %s\n", path);
  r3d_assert(dwsize < 0x7FFFFFFF);
  r3d_assert(owned);
  auto f = std::make_unique<r3dFile>();
  std::snprintf(f->name, sizeof(f->name), "%s", path);
  f->data = std::move(owned);
  f->size = static_cast<int32_t>(dwsize);
  f->fromArchive = true;
  f->entry = fe;
  return f.release();
}

void r3dStdioCloser::operator()(FILE* f) const { std::fclose(f); }

int r3dFileClose(r3dFile* f) {
  // The stream's members close its disk file and free its data.
  std::unique_ptr<r3dFile> owned(f);
  return 0;
}

size_t r3dFileRead(void* buf, size_t elemSize, size_t count, r3dFile* f) {
  if (!f->fromArchive) return std::fread(buf, elemSize, count, f->file.get());
  if (elemSize == 0) return 0;
  size_t n = elemSize * count;
  const size_t left = static_cast<size_t>(f->size - f->pos);
  if (n >= left) n = left;
  if (n == 0) return 0;
  std::memcpy(buf, f->data.get() + f->pos, n);
  f->pos += static_cast<int32_t>(n);
  return n / elemSize;
}

char* r3dFileGets(char* buf, int len, r3dFile* f) {
  if (!f->fromArchive) return std::fgets(buf, len, f->file.get());
  if (f->pos >= f->size || len <= 0) return nullptr;
  int stored = 0;
  while (stored < len - 1 && f->pos < f->size) {
    char c = static_cast<char>(f->data[f->pos++]);
    if (c == '\r') continue;
    if (c == '\0') break;
    buf[stored++] = c;
    if (c == '\n') break;
  }
  buf[stored] = '\0';
  return buf;
}

long r3dFileTell(r3dFile* f) { return f->fromArchive ? f->pos : std::ftell(f->file.get()); }

int r3dFileSeek(r3dFile* f, long offset, int origin) {
  if (!f->fromArchive) return std::fseek(f->file.get(), offset, origin);
  long target = offset;
  if (origin == SEEK_CUR) target = f->pos + offset;
  if (origin == SEEK_END) target = f->size + offset;
  if (target < 0) target = 0;
  if (target > f->size) target = f->size;
  f->pos = static_cast<int32_t>(target);
  return 0;
}

// ---- Existence and writing -------------------------------------------------

int r3dFileExists(const char* path, int mode) {
  std::lock_guard<std::recursive_mutex> guard(r3dArchiveLock());
  if (r3dAccess(path, mode) == 0) return 0;
  if (errno == EACCES) return -1;
  if (gFileSystem.FindFile(path)) {
    // An archive file is there and readable, never writable.
    errno = EACCES;
    return (mode == 2 || mode == 6) ? -1 : 0;
  }
  errno = ENOENT;
  return -1;
}

const char* r3dErrnoText(int err) {
  switch (err) {
    case 1:
      return "Operation not permitted";
    case 2:
      return "No such file or directory";
    case 3:
      return "No such process";
    case 4:
      return "Interrupted function";
    case 5:
      return "I/O error";
    case 6:
      return "No such device or address";
    case 7:
      return "Argument list too long";
    case 8:
      return "Exec format error";
    case 9:
      return "Bad file number";
    case 10:
      return "No spawned processes";
    case 11:
      return "No more processes or not enough memory or maximum nesting level reached";
    case 12:
      return "Not enough memory";
    case 13:
      return "Permission denied";
    case 14:
      return "Bad address";
    case 16:
      return "Device or resource busy";
    case 17:
      return "File exists";
    case 18:
      return "Cross-device link";
    case 19:
      return "No such device";
    case 20:
      return "Not a directory";
    case 21:
      return "Is a directory";
    case 22:
      return "Invalid argument";
    case 23:
      return "Too many files open in system";
    case 24:
      return "Too many open files";
    case 25:
      return "Inappropriate I/O control operation";
    case 27:
      return "File too large";
    case 28:
      return "No space left on device";
    case 29:
      return "Invalid seek";
    case 30:
      return "Read-only file system";
    case 31:
      return "Too many links";
    case 32:
      return "Broken pipe";
    case 33:
      return "Math argument";
    case 34:
      return "Result too large";
    case 36:
      return "Resource deadlock would occur";
    case 38:
      return "Filename too long";
    case 39:
      return "No locks available";
    case 40:
      return "Function not supported";
    case 41:
      return "Directory not empty";
    case 42:
      return "Illegal byte sequence";
    case 80:
      return "String was truncated";
    default:
      return "Unknown error";
  }
}

FILE* fopen_for_write(const char* path, const char* mode) {
  // A file left read-only (by an unpacker or the user) must not stop the
  // engine from replacing it.
  r3dMakeOwnerWritable(path);
  // Writing starts a new file; never one reached through a planted link.
  FILE* f = nullptr;
  if (mode[0] == 'w' && !std::strchr(mode, '+')) {
    f = r3dCreateFileStream(path, mode);
  } else {
    f = r3dOpenFileStream(path, mode);
  }
  if (!f) {
    int err = errno;
    r3dFatal("!!warning!!! can't open %s for writing\nError: %s(%d)\n", path, r3dErrnoText(err), err);
  }
  return f;
}

// ---- Per-user data folder --------------------------------------------------

// A folder path below the data home: plain relative parts, none empty, none
// "." or "..", so the result always lies inside the user's data home.
static bool IsUserFolderPath(const char* folder) {
  if (!folder || !folder[0]) return false;
  std::string part;
  for (const char* p = folder;; ++p) {
    if (*p == '/' || *p == '\0') {
      if (part.empty() || part == "." || part == "..") return false;
      if (*p == '\0') return true;
      part.clear();
    } else {
      part += *p;
    }
  }
}

// `folder` below the base folder the XDG variable `variable` names (used
// only when absolute), by default `homeBelow` inside the home folder.
static bool GetUserFolderBelow(r3dUserHome which, const char* folder, char* out, size_t size, bool create) {
  if (size) out[0] = '\0';
  if (!size || !IsUserFolderPath(folder)) return false;
  std::string base = r3dUserHomeFolder(which);
  if (base.empty()) return false;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string path = base + "/" + folder + "/";
  if (path.size() >= size) return false;
  if (create && !r3dMakeOwnFolders(base.c_str(), folder, true)) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

bool r3dGetUserDataFolder(const char* folder, char* out, size_t size) {
  return GetUserFolderBelow(R3D_USER_DATA, folder, out, size, true);
}

bool r3dGetUserConfigFolder(const char* folder, char* out, size_t size, bool create) {
  return GetUserFolderBelow(R3D_USER_CONFIG, folder, out, size, create);
}
