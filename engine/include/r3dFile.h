// The engine's file access layer: a read-only stream that is either an open
// disk file or a whole file taken out of the engine-wide archive gFileSystem,
// the normal form of relative paths that archive look-ups use, an existence
// test that knows archive files, the write-open for the few files the engine
// writes, and the per-user data and settings folders.
//
// Thread safety: opening and the existence test run under the archive lock;
// one r3dFile is used by one thread at a time.
#pragma once

#include "r3dArchivePath.h"
#include "r3dFileSystem.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// Closes a runtime stream the moment its owner lets go of it.
struct r3dStdioCloser {
  void operator()(FILE* f) const;
};

// One open stream, owned by whoever opened it; freed by r3dFileClose. What
// it holds goes with it, whichever way it ends.
struct r3dFile {
  char name[256];                              // the path it was opened with (cut)
  std::unique_ptr<FILE, r3dStdioCloser> file;  // set for a disk file
  std::unique_ptr<uint8_t[]> data;             // the whole file, for archive data
  int32_t size;                                // file length
  int32_t pos;                                 // read position of archive data
  bool fromArchive;
  const r3dFileEntry* entry;  // the archive entry, for archive data
};

// Opens `path` for reading: from disk when the runtime library opens it with
// `mode`, else from gFileSystem. Null (logged "r3dFile: can't open %s") when
// it is in neither. A mode containing "w" is fatal; so is an archive file
// that cannot be read.
r3dFile* r3dFileOpen(const char* path, const char* mode);
// Frees the stream and everything it holds; null is allowed. Returns 0.
int r3dFileClose(r3dFile* f);
// Reads up to `count` elements of `elemSize` bytes; returns whole elements read.
size_t r3dFileRead(void* buf, size_t elemSize, size_t count, r3dFile* f);
// Reads one line (the line feed kept, carriage returns dropped) of at most
// len - 1 characters; null at the end of the data.
char* r3dFileGets(char* buf, int len, r3dFile* f);
// The read position.
long r3dFileTell(r3dFile* f);
// origin 0 (SEEK_SET) / 1 (SEEK_CUR) / 2 (SEEK_END); archive data clamps the
// target to 0..size and returns 0; disk files return fseek's result.
int r3dFileSeek(r3dFile* f, long offset, int origin);

// 0 when `path` exists with the access `mode` (0 exists, 2 write, 4 read,
// 6 read and write), else -1 with errno set. A file only in gFileSystem
// exists and is readable but never writable (errno EACCES).
int r3dFileExists(const char* path, int mode);

// Opens a file for writing (a read-only file is made writable first). Fatal
// ("!!warning!!! can't open %s for writing ...") when it cannot be opened.
FILE* fopen_for_write(const char* path, const char* mode);
// The text fopen_for_write reports for an errno value ("Unknown error" for
// numbers it does not know).
const char* r3dErrnoText(int err);

// The per-user data folder $XDG_DATA_HOME/<folder>/ (by default
// ~/.local/share/<folder>/), created when missing; ends in "/". `folder` is
// the program's own relative path such as "Maker/Product". False when it is
// absolute, empty or has an empty, "." or ".." part, when no home folder is
// known, the result does not fit `size` or the folders cannot be made.
bool r3dGetUserDataFolder(const char* folder, char* out, size_t size);
// The same below $XDG_CONFIG_HOME (by default ~/.config), for settings;
// made only when `create` is set (a reader has no cause to leave folders).
bool r3dGetUserConfigFolder(const char* folder, char* out, size_t size, bool create = true);
