// File list images from outside (a published list, a damaged local one):
// loading must refuse or accept them in an orderly way (never fatal), what it
// accepts must write back and load again to the same entries, and a list the
// updater takes must go through its store path without an assertion or a
// fatal error, leaving an archive that reads back.
//
// The bytes after the list stand for the published volumes: each queued
// entry's block is cut out of them at its offset, as a server would serve
// it, and stored only when it passes the download workers' check. Blocks
// are stored, and plain copies written, in a private folder that is the
// current directory, as the install folder is the launcher's.
#include "FuzzSupport.h"
#include "UpdateJob.h"
#include "Updater.h"
#include "UpdaterTestSeam.h"
#include "r3dArchivePath.h"
#include "r3dFileSystem.h"
#include "r3dHttpFS.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Where the list of an accepted image ends.
size_t ListEnd(const uint8_t* data, size_t size) {
  const uint32_t stored = U32(data + 16);
  const size_t available = size - R3D_FS_LIST_HEADER_SIZE;
  const size_t table = stored ? (stored < available ? stored : available)
                              : static_cast<size_t>(U32(data + 12)) * sizeof(r3dFileEntry);
  return R3D_FS_LIST_HEADER_SIZE + table;
}

// A fresh, empty install folder as the current directory.
void EnterEmptyFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-file-list-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  std::filesystem::current_path(folder);
  for (const auto& e : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(e.path());
}

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void RunThroughTheStorePath(const uint8_t* data, size_t size) {
  EnterEmptyFolder();
  r3dHttpFS remote;
  if (!remote.OpenFromImage("fuzz", data, size)) std::abort();  // it loaded once already
  CUpdater updater;
  CUpdaterTestSeam in(updater);
  in.OpenGameData();
  try {
    in.QueueChangedFiles(remote, false);
  } catch (CUpdater::EResult) {
    return;  // a name the launcher does not install: refused before any write
  }

  const uint8_t* volume = data + ListEnd(data, size);
  const size_t volumeSize = size - ListEnd(data, size);
  std::vector<const r3dFileEntry*> stored;
  try {
    for (const std::unique_ptr<UpdateJob>& job : in.pipeline().TakeQueued()) {
      const r3dFileEntry* fe = job->fe;
      if (fe->volume >= R3D_FS_MAX_VOLUMES) continue;  // no volume to ask: the download fails
      const uint64_t end = uint64_t{fe->offset} + R3D_FS_BLOCK_HEADER_SIZE + fe->csize;
      if (end > volumeSize) continue;  // the server has no such bytes: the download fails
      const uint8_t* block = volume + fe->offset;
      if (r3dHttpFSCheckBlock(block, end - fe->offset, *fe)) continue;  // the workers refuse it
      job->data.append2(block + R3D_FS_BLOCK_HEADER_SIZE, fe->csize);
      in.StoreDownloadedFile(*job);
      stored.push_back(fe);
    }
    if (stored.empty()) return;
    in.SaveWorkArchive();
  } catch (CUpdater::EResult) {
    return;  // failed with a text, as the update would
  }

  // Every stored file reads back whole, and its plain copy holds its bytes.
  r3dFileSystem back;
  if (!back.OpenArchive("VQ") || back.GetNumFiles() != static_cast<int>(stored.size()) ||
      !back.OpenVolumes(true, false))
    std::abort();
  back.errorsAreFatal_ = false;
  for (const r3dFileEntry* fe : stored) {
    const r3dFileEntry* local = back.FindFile(fe->name);
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (!local || !back.GetFileData(local, &bytes, &length)) std::abort();
    std::unique_ptr<uint8_t[]> owned(bytes);
    char path[1024];
    if ((fe->flags & FE_EXTRACTED) &&
        (!r3dArchiveNameToPath(fe->name, sizeof(fe->name), "", path, sizeof(path)) ||
         ReadAll(path) != std::string(reinterpret_cast<char*>(bytes), length)))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  static bool quiet = [] {
    r3dSetLogPath("");
    return true;
  }();
  (void)quiet;
  // A fatal error escapes as an exception and ends the run: loading and
  // storing must refuse, never end the process.
  r3dFileSystem fs;
  if (!fs.LoadFileList(data, size, "fuzz")) {
    if (fs.GetNumFiles() != 0) std::abort();
    return 0;
  }
  fs.UpdateVolumeSizes();
  for (int i = 0; i < fs.GetNumFiles(); ++i) {
    const r3dFileEntry* fe = fs.GetFileEntry(i);
    if (fs.FindFile(fe->name) != fe) std::abort();  // every name is found again
    if (fe->volume < R3D_FS_MAX_VOLUMES && uint64_t{fe->offset} + fe->csize + 4 > fs.volumeUsed_[fe->volume])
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
    if (std::memcmp(back.GetFileEntry(i), fs.GetFileEntry(i), sizeof(r3dFileEntry)) != 0) std::abort();
  std::free(buf);

  RunThroughTheStorePath(data, size);
  return 0;
}
