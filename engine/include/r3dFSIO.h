// The system calls through which the archive and the platform's file
// facility reach files: opening files and folders, reading and writing them
// (in order or at an offset), looking at what they are, setting their
// permission bits, syncing them and the folders that hold them, renaming a
// new file into place, cutting a volume, removing files, making folders,
// mapping a block's pages and closing. They go through this table so that tests can make any one of
// them fail (a full disk, a failed sync, a crash before the rename, a trim
// that does not happen, a read error under a block) and check exactly what
// the archive does and leaves on disk. A port to another system gives the
// table other real calls; nothing above it changes.
//
// Thread safety: the table is process-wide and not locked; change it only
// while no archive operation runs (tests, before they start).
#pragma once

#include "r3dOpenFlags.h"

#include <cstddef>
#include <cstdint>

// An open file as the system names it: a descriptor here, a handle where
// the system has those. R3D_NO_FILE is none (closed, or a failed open).
using r3dFileHandle = int;
constexpr r3dFileHandle R3D_NO_FILE = -1;
// A place in a file, a count of bytes moved or -1, and permission bits.
// Fixed widths of the engine's own, so that nothing above the platform layer
// needs a system header; on this system they are exactly the types of the
// calls the table holds (checked where the real calls are).
using r3dFileOffset = int64_t;
using r3dIOResult = int64_t;
using r3dFileMode = uint32_t;

// What a look at a file finds.
struct r3dFSFileStat {
  uint64_t size = 0;
  bool regular = false;  // a plain file (not a folder, FIFO, device...)
  bool folder = false;
  bool ownerCanRun = false;  // the owner's run bit
};

// Read-only pages of a file holding [offset, offset + size). `data` is the
// first byte asked for; `base`/`length` are what was mapped (the system's
// alignment applies).
struct r3dFSView {
  const uint8_t* data = nullptr;
  void* base = nullptr;
  size_t length = 0;
};

// The real calls, for a table filled in by hand (a test's wrapper that
// passes most calls on).
namespace r3dFSReal {
r3dFileHandle OpenForReading(const char* path);
r3dIOResult Read(r3dFileHandle fd, void* buf, size_t size);
int SetMode(r3dFileHandle fd, r3dFileMode mode);
r3dIOResult Pread(r3dFileHandle fd, void* buf, size_t size, r3dFileOffset offset);
int Stat(r3dFileHandle fd, r3dFSFileStat* out);
int StatPath(const char* path, r3dFSFileStat* out);
int MakeFolder(const char* path, r3dFileMode mode);
bool Map(r3dFileHandle fd, uint64_t offset, size_t size, r3dFSView* out);
void Unmap(r3dFSView* view);
int Writeback(r3dFileHandle fd, uint64_t offset, uint64_t length);
int SyncFolderOf(const char* path);
int Close(r3dFileHandle fd);
}  // namespace r3dFSReal

struct r3dFSSyscalls {
  r3dFileHandle (*open)(const char* path, int flags, r3dFileMode mode);
  r3dIOResult (*pwrite)(r3dFileHandle fd, const void* buf, size_t size, r3dFileOffset offset);
  r3dIOResult (*write)(r3dFileHandle fd, const void* buf, size_t size);
  int (*fsync)(r3dFileHandle fd);
  int (*rename)(const char* from, const char* to);
  int (*truncate)(const char* path, r3dFileOffset length);
  int (*unlink)(const char* path);
  // Opens an existing file read only without waiting in the open (a FIFO
  // in a file's place would block it); reads on it then wait as usual. The
  // handle, or R3D_NO_FILE with errno set.
  r3dFileHandle (*openForReading)(const char* path) = r3dFSReal::OpenForReading;
  // Up to `size` bytes from the file position: files read whole are read
  // in order, as some system files (under /proc) cannot be read at an
  // offset. 0 at the end of the file, -1 with errno.
  r3dIOResult (*read)(r3dFileHandle fd, void* buf, size_t size) = r3dFSReal::Read;
  // Up to `size` bytes at `offset`; 0 at the end of the file, -1 with errno.
  r3dIOResult (*pread)(r3dFileHandle fd, void* buf, size_t size, r3dFileOffset offset) = r3dFSReal::Pread;
  // 0, or -1 with errno.
  int (*stat)(r3dFileHandle fd, r3dFSFileStat* out) = r3dFSReal::Stat;
  // The same for what `path` names, links followed.
  int (*statPath)(const char* path, r3dFSFileStat* out) = r3dFSReal::StatPath;
  // Makes one folder with `mode` (the umask applies): 0, or -1 with errno
  // (EEXIST when something is in its place).
  int (*makeFolder)(const char* path, r3dFileMode mode) = r3dFSReal::MakeFolder;
  // Sets the permission bits of an open file, untouched by the umask: 0, or
  // -1 with errno.
  int (*setMode)(r3dFileHandle fd, r3dFileMode mode) = r3dFSReal::SetMode;
  // False with errno set (the caller then reads instead, or gives up).
  bool (*map)(r3dFileHandle fd, uint64_t offset, size_t size, r3dFSView* out) = r3dFSReal::Map;
  void (*unmap)(r3dFSView* view) = r3dFSReal::Unmap;
  // Starts writing [offset, offset + length) back to the disk without
  // waiting: only a hint, the sync is what makes it durable.
  int (*writeback)(r3dFileHandle fd, uint64_t offset, uint64_t length) = r3dFSReal::Writeback;
  // Makes what was made, renamed or removed in the folder holding `path`
  // ("." for a bare name) stay so after a crash: 0, or -1 with errno. Each
  // system splits the path by its own separators and syncs its own way.
  int (*syncFolderOf)(const char* path) = r3dFSReal::SyncFolderOf;
  int (*close)(r3dFileHandle fd) = r3dFSReal::Close;
};

// The table in use; starts with the real calls.
r3dFSSyscalls& r3dFSIO();
// Puts the real calls back.
void r3dFSResetIO();

// Opens the archive volume `path` (read-write unless `readOnly`; made when
// missing with `create`) through the table. A volume is a regular file,
// never opened through a link: anything else planted where a volume is to
// be written (a link, a FIFO) is replaced by a new file, and where one is
// to be read counts as missing. The descriptor, or -1 with errno set.
r3dFileHandle r3dFSOpenVolume(const char* path, bool readOnly, bool create);
// Opens `path` only to sync it (any descriptor of a file syncs its pages),
// through the table: the descriptor, or -1 with errno set.
r3dFileHandle r3dFSOpenToSync(const char* path);

// Reads all `size` bytes at `offset` through the table, again after an
// interrupted or short read. True when all arrived; false at the end of the
// file (errno left as it was) or on an error (errno set). `got` (may be
// null) gets the bytes that arrived.
bool r3dReadAllAt(r3dFileHandle fd, void* data, size_t size, r3dFileOffset offset, size_t* got = nullptr);
