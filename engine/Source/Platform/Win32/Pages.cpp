// Memory in pages of its own, for buffers that give their memory back while
// they are still in use (the archive's list table as it is copied out).
#include "r3dPlatform.h"

#include "Win32Util.h"

void* r3dAllocPages(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void r3dFreePages(void* pages, size_t) {
  if (pages) VirtualFree(pages, 0, MEM_RELEASE);
}

// Decommitting gives the memory back; committing again at once keeps the
// range usable (its pages read as zeros, as they do after MADV_DONTNEED).
void r3dReleasePages(void* pages, size_t size) {
  VirtualFree(pages, size, MEM_DECOMMIT);
  VirtualAlloc(pages, size, MEM_COMMIT, PAGE_READWRITE);
}

// Large pages on Windows need a privilege players do not have; the hint
// has nothing to ask for.
void r3dAdviseLargePages(void*, size_t) {}

void r3dWipeMemory(void* data, size_t size) { SecureZeroMemory(data, size); }
