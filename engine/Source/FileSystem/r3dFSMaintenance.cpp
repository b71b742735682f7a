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
#include "r3dPlatform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

void SortByPlace(std::vector<std::unique_ptr<r3dFileEntry>>& files) {
  std::sort(files.begin(), files.end(),
            [](const std::unique_ptr<r3dFileEntry>& a, const std::unique_ptr<r3dFileEntry>& b) {
              if (a->volume != b->volume) return a->volume < b->volume;
              return a->offset < b->offset;
            });
}

// Read-only mappings of whole volumes for the marker check; only the pages
// touched are read.
class VolumeViews {
 public:
  VolumeViews() = default;
  VolumeViews(const VolumeViews&) = delete;
  VolumeViews& operator=(const VolumeViews&) = delete;
  ~VolumeViews() { UnmapAll(); }
  void Map(int volume, r3dFileHandle fd, uint64_t size) {
    if (size == 0) return;
    // On failure the view stays empty: read block by block instead.
    if (!r3dFSIO().map(fd, 0, static_cast<size_t>(size), &views_[volume])) views_[volume] = r3dFSView();
  }
  const uint8_t* At(int volume) const { return views_[volume].data; }
  void UnmapAll() {
    for (r3dFSView& view : views_)
      if (view.base) r3dFSIO().unmap(&view);
  }

 private:
  r3dFSView views_[R3D_FS_MAX_VOLUMES];
};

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
  // Space before a volume's first block is waste too: appends only ever go
  // after the last block, so nothing but compaction gives it back (an update
  // that replaces the files at the front would otherwise never compact).
  // Space after the last block is where the next append goes: not counted.
  for (size_t i = 0; i < files_.size(); ++i) {
    stored += files_[i]->csize;
    const bool firstOfVolume = i == 0 || files_[i - 1]->volume != files_[i]->volume;
    const uint64_t start = firstOfVolume ? 0
                                         : static_cast<uint64_t>(files_[i - 1]->offset) +
                                               files_[i - 1]->csize + R3D_FS_BLOCK_HEADER_SIZE;
    if (files_[i]->offset > start) holes += files_[i]->offset - start;
  }
  if (stored == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(holes) / static_cast<double>(stored));
}

bool r3dFileSystem::RelocateFile(r3dFileEntry* fe, int newVolume, uint32_t newOffset) {
  const r3dFileHandle from = volumeHandles[fe->volume];
  const r3dFileHandle to = volumeHandles[newVolume];
  r3d_assert(from != R3D_NO_FILE);
  r3d_assert(to != R3D_NO_FILE);
  const size_t length = static_cast<size_t>(fe->csize) + R3D_FS_BLOCK_HEADER_SIZE;
  // Read whole before writing: the target may overlap the source. The
  // buffer is kept between moves; fresh pages for every block would cost
  // as much as the copy.
  if (relocateBuffer_.size() < length) relocateBuffer_.resize(length);
  uint8_t* buf = relocateBuffer_.data();
  if (!r3dReadAllAt(from, buf, length, static_cast<r3dFileOffset>(fe->offset))) {
    r3dLogWrite("RelocateFile read failed %d\n", errno);
    return false;
  }
  volumeDirty_[newVolume] = true;
  if (!r3dWriteAllAt(to, buf, length, static_cast<r3dFileOffset>(newOffset))) {
    r3dLogWrite("RelocateFile write failed %d\n", errno);
    return false;
  }
  // Only a finished copy moves the entry: after a failure it still names
  // its old block, which nothing has touched.
  fe->volume = static_cast<uint8_t>(newVolume);
  fe->offset = newOffset;
  return true;
}

// Compaction and crashes. The list on disk is the only index, and a kill or
// a power loss can come between any two writes, so a move must never write
// over bytes that the saved list names: until the next save those bytes are
// the only copy of a file as far as the next start knows. A block's old
// place is therefore free for others only after a save; and a block whose
// packed place overlaps its own old place cannot slide in one step at all.
//
// The walk goes through the blocks in (volume, offset) order towards the
// packed layout, where each block's place is never after its own (a block
// never lands on one not yet reached). Before a move that would reach into
// an old place that is still saved, the list is saved. A save costs a list
// write and a sync, and the walk can move only as many bytes between saves
// as lie free in front of it, so where that free run is short (a small hole
// before large blocks, or a block overlapping itself) the walk first moves
// blocks to the end of the archive instead: each widens the run by its own
// size. Those come back to their packed places in a second walk. The number
// of saves is so kept near stored / kMinRunShare whatever the holes look
// like, and the extra copying and the room needed at the end near a
// kMinRunShare-th of the archive (at most kMaxMinRun).
namespace {
constexpr uint64_t kMinRunShare = 16;
constexpr uint64_t kMaxMinRun = 256ull << 20;
constexpr uint64_t kNowhere = ~0ull;
}  // namespace

struct r3dFileSystem::Compaction {
  explicit Compaction(uint64_t stored) : minRun(std::min(stored / kMinRunShare, kMaxMinRun)) {
    std::fill(std::begin(movedFrom), std::end(movedFrom), kNowhere);
  }
  // The lowest old offset, per volume, of the blocks moved since the last
  // save: the saved list still names their old places.
  uint64_t movedFrom[R3D_FS_MAX_VOLUMES];
  const uint64_t minRun;
  bool mayDisplace = true;
  // Nothing is written at or after this place except blocks moved to the
  // end; it starts after the last block of the archive.
  int endVolume = 0;
  uint64_t endOffset = 0;
  std::vector<const r3dFileEntry*> displaced;  // moved to the end (sorted for the second walk)
  r3dFileEntry* failed = nullptr;              // the block whose move failed
  uint64_t saves = 0;
};

bool r3dFileSystem::MoveBlock(r3dFileEntry* fe, int volume, uint64_t offset) {
  if (volumeHandles[volume] == R3D_NO_FILE && !OpenVolume(volume, false, true)) {
    r3dLogWrite("r3dFS: can't open volume %d for writing, %d\n", volume, errno);
    return false;
  }
  return RelocateFile(fe, volume, static_cast<uint32_t>(offset));
}

void r3dFileSystem::SaveDuringCompaction(Compaction& c) {
  SaveFileList();
  ++c.saves;
  std::fill(std::begin(c.movedFrom), std::end(c.movedFrom), kNowhere);
}

bool r3dFileSystem::MoveToEnd(Compaction& c, r3dFileEntry* fe) {
  const uint64_t need = static_cast<uint64_t>(fe->csize) + R3D_FS_BLOCK_HEADER_SIZE;
  int volume = c.endVolume;
  uint64_t offset = c.endOffset;
  if (offset + need >= maxVolumeSize_) {
    ++volume;
    offset = 0;
  }
  if (volume >= R3D_FS_MAX_VOLUMES || need >= maxVolumeSize_) return false;
  const int fromVolume = fe->volume;
  const uint64_t from = fe->offset;
  if (!MoveBlock(fe, volume, offset)) {
    // The end is not named by any list, so the failed copy harmed nothing;
    // the walk goes on without this detour.
    r3dLogWrite("r3dFS: no room at the end of the archive, compacting in place\n");
    c.mayDisplace = false;
    return false;
  }
  c.movedFrom[fromVolume] = std::min(c.movedFrom[fromVolume], from);
  c.endVolume = volume;
  c.endOffset = offset + need;
  c.displaced.push_back(fe);
  return true;
}

r3dFileSystem::WalkEnd r3dFileSystem::CompactionWalk(Compaction& c, std::atomic<uint64_t>* done) {
  SortByPlace(files_);
  const bool secondWalk = !c.mayDisplace;
  std::sort(c.displaced.begin(), c.displaced.end());
  int j = 0;  // the packed place of the next block
  uint64_t p = 0;
  for (const std::unique_ptr<r3dFileEntry>& owned : files_) {
    r3dFileEntry* fe = owned.get();
    const int v = fe->volume;
    const uint64_t o = fe->offset;
    const uint64_t need = static_cast<uint64_t>(fe->csize) + R3D_FS_BLOCK_HEADER_SIZE;
    if (p + need >= maxVolumeSize_) {
      ++j;
      p = 0;
    }
    // In this walk a block's progress counts once it is in its final place.
    const bool counts = !secondWalk || std::binary_search(c.displaced.begin(), c.displaced.end(), fe);
    const bool inPlace = j == v && p == o;
    const bool wholeBefore = j < v || (j == v && p + need <= o);
    if (!inPlace && !wholeBefore && j == v && p < o && c.mayDisplace && MoveToEnd(c, fe)) {
      // It overlapped its own old place; it comes back in the second walk.
    } else if (!inPlace && wholeBefore) {
      if (p + need > c.movedFrom[j]) {
        // Saved, the run in front of the walk is what lies before this block.
        const uint64_t run = j < v ? kNowhere : o - p;
        if (run < c.minRun && c.mayDisplace && MoveToEnd(c, fe)) {
          if (gQuitRequested.load()) return WalkEnd::Stopped;
          continue;
        }
        SaveDuringCompaction(c);
      }
      if (!MoveBlock(fe, j, p)) {
        c.failed = fe;
        return WalkEnd::Failed;
      }
      c.movedFrom[v] = std::min(c.movedFrom[v], o);
      if (counts) Add(done, fe->csize);
      p += need;
    } else {
      // Already packed, or a place the walk cannot reach safely (one
      // overlapping itself with no room at the end, or a damaged list whose
      // blocks overlap): it stays, and the walk goes on after it.
      if (v > j || (v == j && o + need > p)) {
        j = v;
        p = o + need;
      }
      if (counts) Add(done, fe->csize);
    }
    if (gQuitRequested.load()) return WalkEnd::Stopped;
  }
  return WalkEnd::Done;
}
bool r3dFileSystem::Rebuild(std::atomic<uint64_t>* total, std::atomic<uint64_t>* done) {
  Guard guard(r3dArchiveLock());
  r3dLogScope scope("r3dFS: rebuilding archive\n");

  SortByPlace(files_);
  uint64_t sum = 0;
  for (const std::unique_ptr<r3dFileEntry>& fe : files_) sum += fe->csize;
  Store(done, 0);
  Store(total, sum);
  if (files_.empty()) return true;  // nothing to move, and no list to save

  if (!OpenVolumes(false, false)) return false;

  Compaction c(sum);
  const r3dFileEntry* last = files_.back().get();
  c.endVolume = last->volume;
  c.endOffset = static_cast<uint64_t>(last->offset) + last->csize + R3D_FS_BLOCK_HEADER_SIZE;
  // From here on the saved list is exactly what memory holds, so the walk
  // knows every byte it names.
  SaveDuringCompaction(c);
  WalkEnd end = CompactionWalk(c, done);
  if (end == WalkEnd::Done && !c.displaced.empty()) {
    c.mayDisplace = false;
    end = CompactionWalk(c, done);
  }
  if (end == WalkEnd::Failed) {
    // Its old block is untouched, but one that cannot be read or written now
    // would stop every later compaction too: the file goes and the next
    // update fetches it again.
    r3dLogWrite("r3dFS: compaction stopped at %s; the file will be fetched again\n", c.failed->name);
    const std::string name = c.failed->name;
    Remove(name.c_str());
    buildVersion_ = 0;
  }

  CloseVolumes();
  std::vector<uint8_t>().swap(relocateBuffer_);
  if (!files_.empty()) {
    SaveFileList();
    ++c.saves;
  } else {
    DeleteArchive();
  }
  r3dLogWrite("r3dFS: archive compacted with %llu list saves\n", static_cast<unsigned long long>(c.saves));
  for (int i = 0; i < R3D_FS_MAX_VOLUMES; ++i) {
    volumeUsed_[i] = 0;
    volumeHandles[i] = R3D_NO_FILE;
  }
  UpdateVolumeSizes();
  // The point of compacting is to give the space back: each volume ends at
  // its last block again, and volumes left empty go. The saved list names
  // nothing past those ends.
  for (int i = 0; i < R3D_FS_MAX_VOLUMES; ++i) {
    char path[512];
    MakeFileName(i + 1, path, sizeof(path));
    if (volumeUsed_[i] == 0) {
      r3dRemoveFile(path);
    } else if (r3dFSIO().truncate(path, static_cast<r3dFileOffset>(volumeUsed_[i])) != 0) {
      r3dLogWrite("r3dFS: can't trim %s, %d\n", path, errno);
    }
  }
  return end != WalkEnd::Failed;
}

bool r3dFileSystem::CheckConsistency(bool deep, std::atomic<uint64_t>* total, std::atomic<uint64_t>* done) {
  r3dLogScope scope("r3dFS: checking archive consistency\n");
  // What each volume file holds now: a block that ends past it was cut off
  // (a volume truncated outside the launcher), although its marker may
  // still read back. The markers are read through a mapping of each volume:
  // a page already cached costs no system call, where a read per block would
  // cost one for every file (a second at a few hundred thousand files).
  uint64_t volumeSize[R3D_FS_MAX_VOLUMES] = {};
  VolumeViews views;
  {
    Guard guard(r3dArchiveLock());
    if (!OpenVolumes(true, false)) {
      DeleteArchive();
      return false;
    }
    for (int v = 0; v < R3D_FS_MAX_VOLUMES; ++v) {
      r3dFSFileStat st;
      if (volumeHandles[v] == R3D_NO_FILE || r3dFSIO().stat(volumeHandles[v], &st) != 0) continue;
      volumeSize[v] = st.size;
      views.Map(v, volumeHandles[v], volumeSize[v]);
    }
    errorsAreFatal_ = false;
    uint64_t sum = 0;
    for (const std::unique_ptr<r3dFileEntry>& fe : files_) sum += fe->size;
    Store(total, sum);
    Store(done, 0);
  }

  std::vector<std::string> bad;
  for (size_t i = 0;; ++i) {
    if (gQuitRequested.load()) break;
    Guard guard(r3dArchiveLock());
    if (i >= files_.size()) break;
    const r3dFileEntry* fe = files_[i].get();
    Add(done, fe->size);
    // An entry without a usable block (possible only in a list damaged in a
    // way the loader cannot see) is as bad as a wrong marker.
    bool good = fe->IsValid() && fe->volume < R3D_FS_MAX_VOLUMES && volumeHandles[fe->volume] != R3D_NO_FILE;
    if (good && uint64_t{fe->offset} + fe->csize + R3D_FS_BLOCK_HEADER_SIZE > volumeSize[fe->volume]) {
      r3dLogWrite("FileSystem corrupt2, file: %s, volume:%d, ends past the volume's end\n", fe->name,
                  fe->volume);
      good = false;
    } else if (good) {
      uint8_t marker[R3D_FS_BLOCK_HEADER_SIZE] = {};
      bool read = true;
      if (const uint8_t* view = views.At(fe->volume))
        std::memcpy(marker, view + fe->offset, sizeof(marker));  // within the file: checked above
      else
        read = r3dReadAllAt(volumeHandles[fe->volume], marker, sizeof(marker), fe->offset);
      uint32_t word = static_cast<uint32_t>(marker[0]) | (static_cast<uint32_t>(marker[1]) << 8) |
                      (static_cast<uint32_t>(marker[2]) << 16) | (static_cast<uint32_t>(marker[3]) << 24);
      if (!read || word != R3D_FS_BLOCK_MAGIC) {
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
  views.UnmapAll();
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
