// What the maintainer tools need of the system beyond files: the allocator's
// handling of large buffers, streams collected in memory, the stop signals
// held over a step that must not be cut, and what paths name.
#include "r3dPlatform.h"

#include <malloc.h>
#include <sys/stat.h>
#include <climits>
#include <csignal>
#include <cstdlib>

void r3dGiveBackLargeBuffers() {
  // glibc's mmap threshold slides up as large blocks are freed, after which
  // they stay in per-thread arenas; a fixed one keeps them mapped and given
  // back at once.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

bool r3dCollectStream(std::string* out, const std::function<bool(FILE*)>& write) {
  char* image = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&image, &size);
  const bool written = f && write(f);
  const bool closed = f && std::fclose(f) == 0;
  out->assign(image ? image : "", image ? size : 0);
  std::free(image);
  return written && closed;
}

namespace {
thread_local sigset_t gHeldFrom;
thread_local int gHolds = 0;
}  // namespace

void r3dHoldStopSignals() {
  if (gHolds++ > 0) return;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &gHeldFrom);
}

void r3dReleaseStopSignals() {
  if (gHolds == 0 || --gHolds > 0) return;
  pthread_sigmask(SIG_SETMASK, &gHeldFrom, nullptr);
}

bool r3dSameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool r3dResolvePath(const char* path, std::string* out) {
  char resolved[PATH_MAX];
  if (!realpath(path, resolved)) return false;
  *out = resolved;
  return true;
}

// The arguments are the bytes the caller gave, UTF-8 in a UTF-8 locale.
void r3dUtf8Arguments(int*, char***) {}
