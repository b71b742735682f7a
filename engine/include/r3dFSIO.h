// The system calls through which the archive and the platform's file
// facility write: opening files and folders, writing them, syncing them,
// renaming a new file into place, cutting a volume and removing files. They
// go through this table so that tests can make any one of them fail (a full
// disk, a failed sync, a crash before the rename, a trim that does not
// happen) and check exactly what is left on disk.
//
// Thread safety: the table is process-wide and not locked; change it only
// while no archive operation runs (tests, before they start).
#pragma once

#include <sys/types.h>

struct r3dFSSyscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*pwrite)(int fd, const void* buf, size_t size, off_t offset);
  ssize_t (*write)(int fd, const void* buf, size_t size);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*truncate)(const char* path, off_t length);
  int (*unlink)(const char* path);
};

// The table in use; starts with the real calls.
r3dFSSyscalls& r3dFSIO();
// Puts the real calls back.
void r3dFSResetIO();
