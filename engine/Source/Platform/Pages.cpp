// Memory in pages of its own, for buffers that give their memory back while
// they are still in use (the archive's list table as it is copied out).
#include "r3dPlatform.h"

#include <sys/mman.h>

void* r3dAllocPages(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void r3dFreePages(void* pages, size_t size) {
  if (pages) munmap(pages, size);
}

void r3dReleasePages(void* pages, size_t size) { madvise(pages, size, MADV_DONTNEED); }
