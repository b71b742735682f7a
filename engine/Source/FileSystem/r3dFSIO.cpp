/*
 * Holds one process-wide, replaceable table of system file calls.
 */
#include "r3dFSIO.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
// `::open` is variadic, so its pointer type needs this fixed-argument wrapper.
int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
const r3dFSSyscalls kReal = {RealOpen, ::pwrite, ::write, ::fsync, ::rename, ::truncate, ::unlink};
r3dFSSyscalls gCalls = kReal;
}  // namespace

r3dFSSyscalls& r3dFSIO() { return gCalls; }
void r3dFSResetIO() { gCalls = kReal; }
