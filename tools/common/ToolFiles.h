// Small disk helpers of the tools: making folders and replacing a file so
// that a reader sees the old or the new one, never half of it.
#pragma once

#include <string>

// Writes all of `data` to `fd`, again after an interrupted or short write.
// False with errno set when a write fails or writes nothing.
bool WriteAll(int fd, const std::string& data);

// Creates `path` and every missing folder above it (mode 0755). False with a
// reason when a part exists and is no folder or cannot be made.
bool MakeFolders(const std::string& path, std::string& why);

// Writes `data` to a temporary file beside `path` (made fresh, never through
// a link left under its name), syncs it and renames it over `path`. The file
// gets `mode` when it is given, else 0644 under the umask. False with a
// reason on any failure (the old file stays).
bool ReplaceFile(const std::string& path, const std::string& data, std::string& why, int mode = -1);

// The two halves of ReplaceFile, for a switch of several files at once:
// WriteSyncedFile makes `path` fresh (never through a link left under its
// name) with `data` and syncs it; CommitFile renames `from` over `to` and
// syncs the folder. False with a reason naming the file and errno.
bool WriteSyncedFile(const std::string& path, const std::string& data, std::string& why);
bool CommitFile(const std::string& from, const std::string& to, std::string& why);

// Syncs the file at `path` (written through another descriptor, since
// closed) and, with `folderToo`, the folder holding it. False with a reason.
bool SyncFile(const std::string& path, bool folderToo, std::string& why);

// Reads a whole file of `expectedSize` bytes. False with a reason when it
// cannot be read or its length is not `expectedSize` (it changed under us).
bool ReadWholeFile(const std::string& path, unsigned long long expectedSize, std::string& data,
                   std::string& why);

// The archive files of `base` ("<base>_00.bin" .. "<base>_64.bin"): removes
// every one that exists. False with a reason when one cannot be removed.
bool RemoveArchiveFiles(const std::string& base, std::string& why);
