// Random numbers from the operating system's source.
#include "r3dPlatform.h"

#include <sys/random.h>
#include <cerrno>

uint32_t r3dRandomU32() {
  uint32_t v = 0;
  while (getrandom(&v, sizeof(v), 0) < 0 && errno == EINTR) {
  }
  return v;
}
