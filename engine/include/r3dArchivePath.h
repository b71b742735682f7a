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
bool r3dArchiveNameToPath(const char* name, size_t nameSize, const char* folder, char* out,
                          size_t size);
