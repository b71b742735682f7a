// The process-wide recursive archive lock: every archive operation that
// touches volumes or the file list runs under it. Lock order: a caller that
// also holds a lock of its own for disk writes (the updater's csDisk_) takes
// that one first.
#pragma once

#include <mutex>

std::recursive_mutex& r3dArchiveLock();
