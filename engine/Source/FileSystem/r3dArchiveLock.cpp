/*
 * Hands out one process-wide lock, re-enterable by its holder, usable even during static
 * destruction.
 */
#include "r3dArchiveLock.h"

std::recursive_mutex& r3dArchiveLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;  // never torn down
  return *lock;
}
