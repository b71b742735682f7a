// Archive maintenance: measuring the holes that append-only writing leaves,
// compacting the volumes, and checking every block, dropping what is bad.
//
// Repair always works by dropping: an entry whose block is damaged is
// removed and the build version forgotten, so the next update fetches the
// file again; when nothing usable is left the archive is deleted whole.
#include "r3dFileSystem.h"

#include "r3d.h"
#include "r3dArchiveLock.h"
#include "r3dFSIO.h"
#include "r3dInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

void SortByPlace(std::vector<r3dFileEntry*>& files) {
  std::sort(files.begin(), files.end(), [](const r3dFileEntry* a, const r3dFileEntry* b) {
    if (a->volume != b->volume) return a->volume < b->volume;
    return a->offset < b->offset;
  });
}

void Store(std::atomic<uint64_t>* counter, uint64_t value) {
  if (counter) counter->store(value, std::memory_order_relaxed);
}
void Add(std::atomic<uint64_t>* counter, uint64_t value) {
  if (counter) counter->fetch_add(value, std::memory_order_relaxed);
}

}  // namespace

float r3dFileSystem::GetFragmentation() {
  Guard guard(r3dArchiveLock());
  SortByPlace(files_);
  uint64_t stored = 0;
  uint64_t holes = 0;
  for (size_t i = 0; i < files_.size(); ++i) {
    stored += files_[i]->csize;
    if (i + 1 == files_.size() || files_[i + 1]->volume != files_[i]->volume) continue;
    const uint64_t end =
        static_cast<uint64_t>(files_[i]->offset) + files_[i]->csize + R3D_FS_BLOCK_HEADER_SIZE;
    const uint64_t next = files_[i + 1]->offset;
    if (next > end) holes += next - end;
  }
  if (stored == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(holes) / static_cast<double>(stored));
}

bool r3dFileSystem::RelocateFile(r3dFileEntry* fe, int newVolume, uint32_t newOffset) {
  const int from = volumeHandles[fe->volume];
  const int to = volumeHandles[newVolume];
  r3d_assert(from != -1);
  r3d_assert(to != -1);
  const size_t length = static_cast<size_t>(fe->csize) + R3D_FS_BLOCK_HEADER_SIZE;
  // Read whole before writing: the target may overlap the source. The
  // buffer is kept between moves; fresh pages for every block would cost
  // as much as the copy.
  if (relocateBuffer_.size() < length) relocateBuffer_.resize(length);
  uint8_t* buf = relocateBuffer_.data();
  size_t got = 0;
  while (got < length) {
    ssize_t n = pread(from, buf + got, length - got, static_cast<off_t>(fe->offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < length) {
    r3dLogWrite("RelocateFile read failed %d\n", errno);
    return false;
  }
  fe->volume = static_cast<uint8_t>(newVolume);
  fe->offset = newOffset;
  volumeDirty_[newVolume] = true;
  size_t put = 0;
  while (put < length) {
    ssize_t n = r3dFSIO().pwrite(to, buf + put, length - put,
                                 static_cast<off_t>(static_cast<uint64_t>(newOffset) + put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  if (put < length) {
    r3dLogWrite("RelocateFile write failed %d\n", errno);
    return false;
  }
  return true;
}

bool r3dFileSystem::Rebuild(std::atomic<uint64_t>* total, std::atomic<uint64_t>* done) {
  Guard guard(r3dArchiveLock());
  r3dLogScope scope("r3dFS: rebuilding archive\n");

  SortByPlace(files_);
  uint64_t sum = 0;
  for (const r3dFileEntry* fe : files_) sum += fe->csize;
  Store(done, 0);
  Store(total, sum);
  if (files_.empty()) return true;  // nothing to move, and no list to save

  if (!OpenVolumes(false, false)) return false;

  int j = 0;
  uint64_t p = 0;
  for (r3dFileEntry* fe : files_) {
    const uint64_t need = static_cast<uint64_t>(fe->csize) + R3D_FS_BLOCK_HEADER_SIZE;
    if (p + need >= maxVolumeSize_) {
      ++j;
      p = 0;
    }
    if (j >= R3D_FS_MAX_VOLUMES) r3dFatal("file can't fit into volume\n");
    if (j != fe->volume || p != fe->offset) {
      bool ok = volumeHandles[j] != -1 || OpenVolume(j, false, true);
      if (ok) ok = RelocateFile(fe, j, static_cast<uint32_t>(p));
      if (!ok) {
        CloseVolumes();
        DeleteArchive();
        r3dLogWrite("archive is corrupted\n");
        return false;
      }
    }
    if (gQuitRequested.load()) break;
    Add(done, fe->csize);
    p += need;
  }

  CloseVolumes();
  std::vector<uint8_t>().swap(relocateBuffer_);
  SaveFileList();
  for (int i = 0; i < R3D_FS_MAX_VOLUMES; ++i) {
    volumeUsed_[i] = 0;
    volumeHandles[i] = -1;
  }
  UpdateVolumeSizes();
  // The point of compacting is to give the space back: each volume ends at
  // its last block again, and volumes left empty go.
  for (int i = 0; i < R3D_FS_MAX_VOLUMES; ++i) {
    char path[512];
    MakeFileName(i + 1, path, sizeof(path));
    if (volumeUsed_[i] == 0) {
      unlink(path);
    } else if (truncate(path, static_cast<off_t>(volumeUsed_[i])) != 0) {
      r3dLogWrite("r3dFS: can't trim %s, %d\n", path, errno);
    }
  }
  return true;
}

bool r3dFileSystem::CheckConsistency(bool deep, std::atomic<uint64_t>* total,
                                     std::atomic<uint64_t>* done) {
  r3dLogScope scope("r3dFS: checking archive consistency\n");
  {
    Guard guard(r3dArchiveLock());
    if (!OpenVolumes(true, false)) {
      DeleteArchive();
      return false;
    }
    errorsAreFatal_ = false;
    uint64_t sum = 0;
    for (const r3dFileEntry* fe : files_) sum += fe->size;
    Store(total, sum);
    Store(done, 0);
  }

  std::vector<std::string> bad;
  for (size_t i = 0;; ++i) {
    if (gQuitRequested.load()) break;
    Guard guard(r3dArchiveLock());
    if (i >= files_.size()) break;
    const r3dFileEntry* fe = files_[i];
    Add(done, fe->size);
    // An entry without a usable block (possible only in a list damaged in a
    // way the loader cannot see) is as bad as a wrong marker.
    bool good = fe->IsValid() && fe->volume < R3D_FS_MAX_VOLUMES && volumeHandles[fe->volume] != -1;
    if (good) {
      uint8_t marker[R3D_FS_BLOCK_HEADER_SIZE] = {};
      ssize_t n = pread(volumeHandles[fe->volume], marker, sizeof(marker), fe->offset);
      uint32_t word = static_cast<uint32_t>(marker[0]) | (static_cast<uint32_t>(marker[1]) << 8) |
                      (static_cast<uint32_t>(marker[2]) << 16) |
                      (static_cast<uint32_t>(marker[3]) << 24);
      if (n != static_cast<ssize_t>(sizeof(marker)) || word != R3D_FS_BLOCK_MAGIC) {
        r3dLogWrite("FileSystem corrupt1, file: %s, volume:%d\n", fe->name, fe->volume);
        good = false;
      } else if (deep) {
        uint8_t* data = nullptr;
        uint32_t size = 0;
        good = GetFileData(fe, &data, &size);
        delete[] data;
      }
    }
    if (!good) bad.emplace_back(fe->name);
  }

  Guard guard(r3dArchiveLock());
  CloseVolumes();
  errorsAreFatal_ = true;
  if (bad.empty()) {
    r3dLogWrite("archive Ok\n");
    return true;
  }
  for (const std::string& name : bad) Remove(name.c_str());
  if (!files_.empty()) {
    buildVersion_ = 0;
    SaveFileList();
    r3dLogWrite("archive had %d bad files\n", static_cast<int>(bad.size()));
  } else {
    DeleteArchive();
    r3dLogWrite("archive is corrupted\n");
  }
  return false;
}
