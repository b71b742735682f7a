// File list images from outside (a published list, a damaged local one):
// loading must refuse or accept them in an orderly way, and what it accepts
// must write back and load again to the same entries.
#include "FuzzSupport.h"
#include "r3dFileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  r3dFileSystem fs;
  bool loaded = false;
  try {
    loaded = fs.LoadFileList(data, size, "fuzz");
  } catch (const fuzz::FatalError&) {
    return 0;
  }
  if (!loaded) {
    if (fs.GetNumFiles() != 0) std::abort();
    return 0;
  }
  fs.UpdateVolumeSizes();
  for (int i = 0; i < fs.GetNumFiles(); ++i) {
    const r3dFileEntry* fe = fs.GetFileEntry(i);
    if (fs.FindFile(fe->name) != fe) std::abort();  // every name is found again
    if (fe->volume < R3D_FS_MAX_VOLUMES &&
        uint64_t{fe->offset} + fe->csize + 4 > fs.volumeUsed_[fe->volume])
      std::abort();
  }
  if (fs.GetNumFiles() == 0) return 0;

  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  if (!fs.WriteFileList(f)) std::abort();
  std::fclose(f);
  r3dFileSystem back;
  if (!back.LoadFileList(buf, len, "again") || back.GetNumFiles() != fs.GetNumFiles() ||
      back.buildVersion_ != fs.buildVersion_)
    std::abort();
  for (int i = 0; i < fs.GetNumFiles(); ++i)
    if (std::memcmp(back.GetFileEntry(i), fs.GetFileEntry(i), sizeof(r3dFileEntry)) != 0)
      std::abort();
  std::free(buf);
  return 0;
}
