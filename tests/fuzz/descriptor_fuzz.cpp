// Both descriptor readers over arbitrary bytes: any input gives true or false,
// and an accepted record always holds what the readers promise.
#include "UpdaterDescriptors.h"

#include "r3d.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The readers need a pointer even for an empty document.
  static const char empty = 0;
  const char* xml = size ? reinterpret_cast<const char*>(data) : &empty;

  updUpdaterData launcher;
  if (launcher.Parse(xml, size)) r3d_assert(launcher.crc_ != 0 && !launcher.url_.empty());

  updPackageData build;
  if (build.Parse(xml, size)) r3d_assert(build.ver_ != 0 && !build.base_.empty());
  return 0;
}
