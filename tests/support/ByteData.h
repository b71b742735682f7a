// The HTTP client's byte buffer in tests: its bytes as a string, so that a
// download can be compared with what the server was given.
#pragma once

#include "CkByteData.h"

#include <string>

namespace mt {

inline std::string Bytes(const CkByteData& d) {
  return std::string(reinterpret_cast<const char*>(d.getData()), d.getSize());
}

}  // namespace mt
