// The system calls through which the archive writes: opening volume and list
// files, writing them, syncing them and renaming the new list into place.
// They go through this table so that tests can make any one of them fail (a
// full disk, a failed sync, a crash before the rename) and check exactly
// what the archive leaves on disk.
//
// Thread safety: the table is process-wide and not locked; change it only
// while no archive operation runs (tests, before they start).
#pragma once

#include <sys/types.h>

struct r3dFSSyscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*pwrite)(int fd, const void* buf, size_t size, off_t offset);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};

// The table in use; starts with the real calls.
r3dFSSyscalls& r3dFSIO();
// Puts the real calls back.
void r3dFSResetIO();
