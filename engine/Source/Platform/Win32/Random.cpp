// Random numbers from the operating system's source (Win32).
#include "r3dPlatform.h"

#include "Win32Util.h"

#include <bcrypt.h>

uint32_t r3dRandomU32() {
  uint32_t v = 0;
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof(v), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    v = 0;
  return v;
}
