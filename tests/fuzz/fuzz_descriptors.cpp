// Both descriptor readers over arbitrary bytes: any input gives true or false,
// and an accepted record always holds what the readers promise.
#include "FuzzSupport.h"
#include "UpdaterDescriptors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  // The readers need a pointer even for an empty document.
  static const char empty = 0;
  const char* xml = size ? reinterpret_cast<const char*>(data) : &empty;

  updUpdaterData launcher;
  if (launcher.Parse(xml, size) && (launcher.crc_ == 0 || launcher.url_.empty())) std::abort();

  updPackageData build;
  if (build.Parse(xml, size) && (build.ver_ == 0 || build.base_.empty())) std::abort();
  return 0;
}
