// Memory in pages of its own, for buffers that give their memory back while
// they are still in use (the archive's list table as it is copied out).
#include "r3dPlatform.h"

#include <sys/mman.h>

#include <cstring>

void* r3dAllocPages(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void r3dFreePages(void* pages, size_t size) {
  if (pages) munmap(pages, size);
}

void r3dReleasePages(void* pages, size_t size) { madvise(pages, size, MADV_DONTNEED); }

void r3dAdviseLargePages(void* pages, size_t size) {
  const uintptr_t start = (reinterpret_cast<uintptr_t>(pages) + 4095) & ~uintptr_t(4095);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(pages) + size) & ~uintptr_t(4095);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void r3dWipeMemory(void* data, size_t size) { explicit_bzero(data, size); }
