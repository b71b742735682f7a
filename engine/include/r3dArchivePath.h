// Archive entry names keep back-slashes because they are part of the file
// format. This is the one place where such a name turns into a disk path.
// Names come from downloaded file lists, so the mapping refuses anything that
// could leave the folder it is meant for.
#pragma once

#include <cstddef>

// Maps the archive name `name` ("Data\\Sub\\File.dat") to "<folder>/Data/Sub/
// File.dat" in `out`. `folder` "" or "." (or ".\\", "./") means the current
// directory, giving a relative path. Refused (false, `out` empty): an empty
// name, an absolute name ("\\x", "/x"), a drive letter or any ':' in the first
// part, an empty part ("a\\\\b", a trailing separator), a "." or ".." part,
// and a result that does not fit `size`. A name holds no NUL by construction;
// `nameSize` bounds the read of a fixed field (an unterminated field is
// refused).
bool r3dArchiveNameToPath(const char* name, size_t nameSize, const char* folder, char* out, size_t size);

// Writes the normal form of a relative path into `out` (R3D_FS_MAX_KEY + 1
// bytes): "/" becomes "\\", doubled separators and trailing blanks go, "."
// parts are dropped and ".." parts remove the part before. A path that climbs
// above its root is fatal. False, with `out` empty, for a path over 255
// characters.
bool r3dNormalizePath(const char* path, char* out);
// The same without ending the process, for names from outside.
enum { R3D_PATH_OK = 0, R3D_PATH_TOO_LONG = 1, R3D_PATH_ABOVE_ROOT = 2 };
int r3dNormalizePathChecked(const char* path, char* out);
