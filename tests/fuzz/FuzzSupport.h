// Shared by the fuzz targets: a fatal error of the engine is an expected,
// orderly outcome for some inputs (a file list whose table does not inflate
// ends the process by design), so the targets turn it into an exception
// they catch instead of letting the process end.
#pragma once

#include "r3d.h"

namespace fuzz {

struct FatalError {};

[[noreturn]] inline void ThrowOnFatal() { throw FatalError{}; }

inline void Init() {
  static bool done = [] {
    r3dSetFatalHandler(ThrowOnFatal);
    return true;
  }();
  (void)done;
}

}  // namespace fuzz
