// The player's hardware profile, reported to the account service.
#pragma once

#include <cstdint>

struct HWInfo {
  // Machine id from the first network adapter's address; 0 when it could
  // not be read (and always in console mode, which gathers nothing).
  uint64_t hardwareId = 0;
};

extern HWInfo gHWInfo;
