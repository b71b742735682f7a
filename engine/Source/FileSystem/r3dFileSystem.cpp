// The multi-volume game-data archive.
//
// Volumes. An archive is a file list (<base>_00.bin) and up to 64 volume
// files (<base>_01.bin .. _64.bin). A volume has no header: it is just blocks,
// each a 4-byte "arfd" marker followed by a file's stored bytes (the file
// itself, or one zlib stream). The list is the only index: a block is found
// through its entry's volume and offset and nowhere else, so bytes no entry
// points at are simply dead.
//
// Append-only blocks. A new block always goes after the last block of the
// first volume that still has room below the size limit (volumeUsed_ is
// that end per volume). Writing never moves other data and never reuses
// space, which keeps a write cheap and means a crash in the middle of a
// write can only damage bytes that no saved entry refers to yet.
//
// Holes. Replacing or removing a file does not touch its old block: it stays
// behind as a hole. Holes are reclaimed only by Rebuild, which slides every
// live block towards the start of its own or an earlier volume, in
// (volume, offset) order so a block never lands on one not yet moved, and
// then trims the volumes to their last block. It never writes over bytes
// the saved list names (it saves the list before it needs them), so it is
// as crash-safe as appending (r3dFSMaintenance.cpp).
//
// Saves. The entries live in memory; the list on disk changes only in
// SaveFileList. A save first syncs every volume written since the previous
// save, then writes the whole list to a temporary file, syncs it and renames
// it over the old list. Whatever moment the process or the machine dies,
// the list on disk is either the old or the new one, and every block it
// names is on disk. The updater saves at most every 10 seconds while it
// stores blocks, so a crash costs at most the files of the last seconds.
//
// Reading maps only the pages that hold the block, never the whole volume.
// Every call on a file goes through the I/O table (r3dFSIO.h).
#include "r3dFileSystem.h"

#include "r3d.h"
#include "r3dArchiveLock.h"
#include "r3dArchivePath.h"
#include "r3dFSIO.h"
#include "r3dPlatform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

r3dFileSystem gFileSystem;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The folder holding `path` ("." for a bare name), as the log names it.
std::string FolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

// Zlib cannot expand data more than about 1032 times; a table claiming more
// than that from its stored bytes cannot be real.
constexpr uint64_t kMaxInflateRatio = 1032;

}  // namespace

// ---- Entries ---------------------------------------------------------------

r3dFileEntry::r3dFileEntry() : r3dFileEntry("") {}

r3dFileEntry::r3dFileEntry(const char* n)
    : method(FS_METHOD_NONE),
      volume(R3D_FS_NO_VOLUME),
      offset(R3D_FS_NOT_SET),
      size(R3D_FS_NOT_SET),
      csize(R3D_FS_NOT_SET),
      crc32(0),
      flags(0),
      reserved0(0),
      reserved1(0),
      reserved2(0),
      reserved3(0) {
  std::memset(name, 0, sizeof(name));
  std::snprintf(name, sizeof(name), "%s", n);
}

bool r3dFileEntry::IsValid() const {
  return name[0] != 0 && method != FS_METHOD_NONE && volume != R3D_FS_NO_VOLUME && offset != R3D_FS_NOT_SET &&
         size != R3D_FS_NOT_SET && csize != R3D_FS_NOT_SET;
}

// ---- Object ----------------------------------------------------------------

r3dFileSystem::r3dFileSystem()
    : buildVersion_(0), errorsAreFatal_(true), maxVolumeSize_(R3D_FS_DEFAULT_MAX_VOLUME_SIZE) {
  baseName_[0] = '\0';
  for (int i = 0; i < R3D_FS_MAX_VOLUMES; ++i) {
    volumeUsed_[i] = 0;
    volumeHandles[i] = R3D_NO_FILE;
    volumeDirty_[i] = false;
  }
}

r3dFileSystem::~r3dFileSystem() { CloseVolumes(); }

void r3dFileSystem::MakeFileName(int number, char* out, size_t size) const {
  r3d_assert(baseName_[0] != 0);
  r3dFSFormatFileName(out, size, baseName_, number);
}

// ---- File list -------------------------------------------------------------

namespace {
// The inflated table while a list loads, in pages of its own: the part
// already copied into entries goes back to the system as the copy goes on,
// so a large list is not held twice (table and entries) at its peak.
class ListTable {
 public:
  explicit ListTable(size_t size) : size_(size ? size : 1) {
    void* p = r3dAllocPages(size_);
    if (!p) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(p);
  }
  ~ListTable() { r3dFreePages(data_, size_); }
  ListTable(const ListTable&) = delete;
  ListTable& operator=(const ListTable&) = delete;
  uint8_t* get() const { return data_; }
  // Gives back the whole pages below `end` once a step's worth has gathered.
  void ReleaseBefore(size_t end) {
    const size_t whole = end / kStep * kStep;
    if (whole <= released_) return;
    r3dReleasePages(data_ + released_, whole - released_);
    released_ = whole;
  }

 private:
  static constexpr size_t kStep = 1u << 20;  // a multiple of every page size in use
  uint8_t* data_ = nullptr;
  size_t size_;
  size_t released_ = 0;
};
}  // namespace

bool r3dFileSystem::LoadFileList(const void* image, size_t length, const char* nameForMessages) {
  Guard guard(r3dArchiveLock());
  const uint8_t* data = static_cast<const uint8_t*>(image);
  const char* name = nameForMessages;

  // A wrong magic is named as such whenever it can be read; an image too
  // short for magic and version is short like any other.
  if (length >= 4 && GetU32(data) != R3D_FS_LIST_MAGIC) {
    r3dLogWrite("r3dFS: file list file %s is corrupt\n", name);
    return false;
  }
  if (length >= 8 && GetU32(data + 4) != R3D_FS_LIST_VERSION) {
    r3dLogWrite("r3dFS: file list file %s have unsupported version %d\n", name,
                static_cast<int>(GetU32(data + 4)));
    return false;
  }
  if (length < R3D_FS_LIST_HEADER_SIZE) {
    r3dLogWrite("r3dFS: file list file %s EOF#1\n", name);
    return false;
  }

  const uint32_t version = GetU32(data + 8);
  const int32_t count = static_cast<int32_t>(GetU32(data + 12));
  const uint32_t stored = GetU32(data + 16);
  const uint64_t tableSize = count > 0 ? static_cast<uint64_t>(count) * sizeof(r3dFileEntry) : 0;
  const size_t available = length - R3D_FS_LIST_HEADER_SIZE;
  // The inflater never sees more than the image holds after the header.
  const size_t input = stored < available ? stored : available;
  // A negative count, more entries than any build has, or a table that the
  // stored bytes present could never inflate to: no list of ours looks like
  // this, and nothing is allocated for it.
  if (count < 0 || count > R3D_FS_MAX_LIST_ENTRIES ||
      (stored > 0 && tableSize > (static_cast<uint64_t>(input) + 64) * kMaxInflateRatio)) {
    r3dLogWrite("r3dFS: file list file %s is corrupt\n", name);
    return false;
  }

  if (stored == 0 && tableSize > available) {
    r3dLogWrite("r3dFS: file list file %s EOF#2\n", name);
    return false;
  }
  ListTable table(tableSize);
  if (stored == 0) {
    std::memcpy(table.get(), data + R3D_FS_LIST_HEADER_SIZE, tableSize);
  } else {
    // A damaged list is refused like any other damaged list, never fatal: a
    // local one then counts as missing and the updater fetches the build.
    size_t produced = 0;
    if (!r3dZDecompress(data + R3D_FS_LIST_HEADER_SIZE, input, tableSize, table.get(), &produced) ||
        produced != tableSize) {
      r3dLogWrite("r3dFS: file list file %s does not decompress\n", name);
      return false;
    }
  }

  // Every entry must be one this program could have written: a name that is
  // terminated, not empty, short enough for the index and already in the
  // normal form that look-ups produce (so it can be found and removed again),
  // a method this archive knows, and a block that lies inside a volume and
  // can unpack to the listed size. Anything else marks a damaged or foreign
  // list, refused whole (the updater then fetches what it needs), before any
  // of its entries can reach a read or a write.
  const uint64_t limit = maxVolumeSize_;
  for (int32_t i = 0; i < count; ++i) {
    const r3dFileEntry* fe = reinterpret_cast<const r3dFileEntry*>(table.get()) + i;
    char normal[R3D_FS_MAX_KEY + 1];
    bool good = strnlen(fe->name, sizeof(fe->name)) < sizeof(fe->name) && fe->name[0] != 0 &&
                r3dNormalizePathChecked(fe->name, normal) == R3D_PATH_OK &&
                std::strcmp(normal, fe->name) == 0 && fe->method <= FS_METHOD_ZLIB;
    if (good && fe->volume != R3D_FS_NO_VOLUME)
      good = fe->volume < R3D_FS_MAX_VOLUMES && fe->method != FS_METHOD_NONE &&
             static_cast<uint64_t>(fe->offset) + fe->csize + R3D_FS_BLOCK_HEADER_SIZE < limit &&
             fe->size <= r3dMaxUnpackedSize(fe->method, fe->csize);
    if (!good) {
      r3dLogWrite("r3dFS: file list file %s is corrupt\n", name);
      return false;
    }
  }

  files_.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    auto fe = std::make_unique<r3dFileEntry>();
    const size_t at = static_cast<size_t>(i) * sizeof(r3dFileEntry);
    std::memcpy(static_cast<void*>(fe.get()), table.get() + at, sizeof(r3dFileEntry));
    files_.push_back(std::move(fe));
    table.ReleaseBefore(at + sizeof(r3dFileEntry));
  }
  if (const r3dFileEntry* twice = BuildNamesHash()) {
    r3dLogWrite("r3dFS: file list file %s names %.259s twice\n", name, twice->name);
    files_.clear();
    return false;
  }
  buildVersion_ = version;
  char when[64];
  r3dLogWrite("r3dFS: version:%s, %d files\n", FormatBuildVersion(buildVersion_, when),
              static_cast<int>(files_.size()));
  return true;
}

namespace {
// The whole list file in memory: header and compressed table.
std::vector<uint8_t> MakeListImage(const std::vector<std::unique_ptr<r3dFileEntry>>& files,
                                   uint32_t buildVersion) {
  const size_t tableSize = files.size() * sizeof(r3dFileEntry);
  std::unique_ptr<uint8_t[]> table(new uint8_t[tableSize]);
  for (size_t i = 0; i < files.size(); ++i)
    std::memcpy(table.get() + i * sizeof(r3dFileEntry), static_cast<const void*>(files[i].get()),
                sizeof(r3dFileEntry));
  uint8_t* packed = nullptr;
  size_t packedSize = 0;
  // A large build's table is megabytes; its parts are deflated at once.
  if (!r3dZCompressParallel(table.get(), tableSize, &packed, &packedSize))
    r3dFatal("failed to compres file list\n");
  std::unique_ptr<uint8_t[]> owner(packed);

  std::vector<uint8_t> image(R3D_FS_LIST_HEADER_SIZE + packedSize);
  PutU32(&image[0], R3D_FS_LIST_MAGIC);
  PutU32(&image[4], R3D_FS_LIST_VERSION);
  PutU32(&image[8], buildVersion);
  PutU32(&image[12], static_cast<uint32_t>(files.size()));
  PutU32(&image[16], static_cast<uint32_t>(packedSize));
  PutU32(&image[20], r3dCRC32(table.get(), tableSize));
  std::memcpy(&image[R3D_FS_LIST_HEADER_SIZE], packed, packedSize);
  return image;
}
}  // namespace

bool r3dFileSystem::WriteFileList(FILE* f) {
  Guard guard(r3dArchiveLock());
  r3d_assert(IsValid());
  r3d_assert(f);
  std::vector<uint8_t> image = MakeListImage(files_, buildVersion_);
  return std::fwrite(image.data(), 1, image.size(), f) == image.size();
}

bool r3dFileSystem::SyncWrittenVolumes() {
  bool any = false;
  for (int i = 0; i < R3D_FS_MAX_VOLUMES; ++i) {
    if (!volumeDirty_[i]) continue;
    any = true;
    r3dFileHandle fd = volumeHandles[i];
    bool own = fd == R3D_NO_FILE;
    if (own) {
      // Closed since it was written (the updater closes before saving): any
      // descriptor of the file syncs its pages.
      char path[512];
      MakeFileName(i + 1, path, sizeof(path));
      fd = r3dFSOpenToSync(path);
      if (fd == R3D_NO_FILE) {
        r3dLogWrite("r3dFS: can't open %s to sync it, %d\n", path, errno);
        return false;
      }
    }
    int rc = r3dFSIO().fsync(fd);
    int err = errno;
    if (own) r3dFSIO().close(fd);
    if (rc != 0) {
      r3dLogWrite("r3dFS: sync of volume %d failed, %d\n", i, err);
      return false;
    }
    volumeDirty_[i] = false;
  }
  // New volume files must be in their folder before a list that names them.
  char path[512];
  MakeFileName(0, path, sizeof(path));
  if (any && !r3dSyncFolderOf(path)) {
    r3dLogWrite("r3dFS: sync of folder %s failed, %d\n", FolderOf(path).c_str(), errno);
    return false;
  }
  return true;
}

bool r3dFileSystem::SaveFileList() {
  Guard guard(r3dArchiveLock());
  if (files_.empty()) r3dFatal("there is no files");

  char listName[512];
  MakeFileName(0, listName, sizeof(listName));
  if (!SyncWrittenVolumes()) r3dFatal("can't write %s: the volumes did not reach the disk\n", listName);

  std::vector<uint8_t> image = MakeListImage(files_, buildVersion_);
  const std::string tempName = std::string(listName) + ".tmp";
  const r3dWriteResult saved =
      r3dReplaceFile(listName, tempName.c_str(), image.data(), image.size(), 0644, false);
  switch (saved.failed) {
    case r3dWriteResult::DONE:
      break;
    case r3dWriteResult::CREATE:
      r3dFatal("can't open %s for writing\n", tempName.c_str());
    case r3dWriteResult::WRITE:
      r3dFatal("failed to write %s, %d\n", tempName.c_str(), saved.error);
    case r3dWriteResult::NOT_OWN:
      r3dFatal("can't replace %s: %s was replaced while it was written\n", listName, tempName.c_str());
    case r3dWriteResult::RENAME:
      r3dFatal("can't replace %s, %d\n", listName, saved.error);
  }
  if (!saved.folderSynced)
    r3dLogWrite("r3dFS: sync of folder %s failed, %d\n", FolderOf(listName).c_str(), saved.error);
  return true;
}

const r3dFileEntry* r3dFileSystem::BuildNamesHash() {
  Guard guard(r3dArchiveLock());
  r3d_assert(namesHash_.IsEmpty());
  namesHash_.Reserve(files_.size());
  for (const std::unique_ptr<r3dFileEntry>& fe : files_) {
    r3d_assert(fe->name[0]);
    // The names are in normal form (the loader refuses others), so the key
    // is the one a look-up makes and Insert finds a duplicate by itself.
    char key[R3D_FS_MAX_KEY + 1];
    r3dFSMakeKey(fe->name, key);
    if (!namesHash_.Insert(key, fe.get())) {
      namesHash_.Clear();
      return fe.get();
    }
  }
  return nullptr;
}

void r3dFileSystem::UpdateVolumeSizes() {
  for (const std::unique_ptr<r3dFileEntry>& fe : files_) {
    if (fe->volume >= R3D_FS_MAX_VOLUMES) continue;
    uint64_t end = static_cast<uint64_t>(fe->offset) + fe->csize + R3D_FS_BLOCK_HEADER_SIZE;
    if (end > volumeUsed_[fe->volume]) volumeUsed_[fe->volume] = end;
  }
}

// ---- Opening, finding, adding, removing ------------------------------------

bool r3dFileSystem::OpenArchive(const char* baseName) {
  Guard guard(r3dArchiveLock());
  if (!files_.empty()) r3dFatal("r3dFileSystem::Archive already opened");
  std::snprintf(baseName_, sizeof(baseName_), "%s", baseName);
  for (int i = 0; i < R3D_FS_MAX_VOLUMES; ++i) {
    volumeUsed_[i] = 0;
    volumeHandles[i] = R3D_NO_FILE;
    volumeDirty_[i] = false;
    writebackFrom_[i] = 0;
  }

  char listName[512];
  MakeFileName(0, listName, sizeof(listName));
  r3dFSSyscalls& io = r3dFSIO();
  r3dFileHandle fd = r3dOpenForReading(listName);
  r3dFSFileStat st;
  if (fd != R3D_NO_FILE && (io.stat(fd, &st) != 0 || !st.regular)) {
    io.close(fd);
    fd = R3D_NO_FILE;
  }
  if (fd == R3D_NO_FILE) {
    r3dLogWrite("r3dFS: there is no volume file %s\n", listName);
    return false;
  }
  // No list of ours is longer than its largest table stored raw, twice
  // over; a longer file is damaged and is not read into memory.
  constexpr uint64_t kMaxListFile =
      R3D_FS_LIST_HEADER_SIZE + 2 * uint64_t{R3D_FS_MAX_LIST_ENTRIES} * sizeof(r3dFileEntry);
  if (st.size > kMaxListFile) {
    io.close(fd);
    r3dLogWrite("r3dFS: file list file %s is corrupt\n", listName);
    return false;
  }
  std::vector<uint8_t> image(static_cast<size_t>(st.size));
  size_t got = 0;
  r3dReadAllAt(fd, image.data(), image.size(), 0, &got);
  io.close(fd);
  image.resize(got);
  if (!LoadFileList(image.data(), image.size(), listName)) return false;
  UpdateVolumeSizes();
  return true;
}

r3dFileEntry* r3dFileSystem::FindFile(const char* name) {
  Guard guard(r3dArchiveLock());
  char normal[R3D_FS_MAX_KEY + 1];
  if (!r3dNormalizePath(name, normal)) return nullptr;
  char key[R3D_FS_MAX_KEY + 1];
  r3dFSMakeKey(normal, key);
  return namesHash_.Find(key);
}

r3dFileEntry* r3dFileSystem::AddFileEntry(const char* name) {
  Guard guard(r3dArchiveLock());
  if (strnlen(name, R3D_FS_MAX_KEY + 1) > R3D_FS_MAX_KEY) {
    r3dLogWrite("r3dFS: file name too long: %.255s...\n", name);
    return nullptr;
  }
  auto owned = std::make_unique<r3dFileEntry>(name);
  r3dFileEntry* fe = owned.get();
  r3d_assert(fe->name[0]);
  if (FindFile(name)) r3dFatal("file %s already exist\n", name);
  files_.push_back(std::move(owned));
  char key[R3D_FS_MAX_KEY + 1];
  r3dFSMakeKey(fe->name, key);
  namesHash_.Insert(key, fe);
  return fe;
}

bool r3dFileSystem::Remove(const char* name) {
  Guard guard(r3dArchiveLock());
  r3dFileEntry* fe = FindFile(name);
  if (!fe) r3dFatal("fs::Remove - can't find %s\n", name);
  char key[R3D_FS_MAX_KEY + 1];
  r3dFSMakeKey(fe->name, key);
  if (!namesHash_.Remove(key)) r3dFatal("fs::Remove - hash error %s\n", name);
  auto it = std::find_if(files_.begin(), files_.end(),
                         [fe](const std::unique_ptr<r3dFileEntry>& owned) { return owned.get() == fe; });
  r3d_assert(it != files_.end());
  files_.erase(it);
  return true;
}

// ---- Blocks ----------------------------------------------------------------

namespace {
// The first volume where a block of `csize` stored bytes ends strictly below
// the limit, or -1. Offsets are 32-bit, so no limit beyond 4 GiB can be
// honoured.
int FirstVolumeWithRoom(const uint64_t* used, uint64_t maxVolumeSize, uint64_t csize) {
  const uint64_t need = csize + R3D_FS_BLOCK_HEADER_SIZE;
  const uint64_t limit = maxVolumeSize < 0x100000000ull ? maxVolumeSize : 0x100000000ull;
  for (int v = 0; v < R3D_FS_MAX_VOLUMES; ++v)
    if (used[v] + need < limit) return v;
  return -1;
}
}  // namespace

bool r3dFileSystem::HasRoomFor(uint64_t csize) const {
  Guard guard(r3dArchiveLock());
  return FirstVolumeWithRoom(volumeUsed_, maxVolumeSize_, csize) >= 0;
}

bool r3dFileSystem::AllocFileSpace(uint64_t csize, int* outVolume, uint32_t* outOffset) {
  Guard guard(r3dArchiveLock());
  const int v = FirstVolumeWithRoom(volumeUsed_, maxVolumeSize_, csize);
  if (v < 0) r3dFatal("file can't fit into volume\n");
  *outVolume = v;
  *outOffset = static_cast<uint32_t>(volumeUsed_[v]);
  volumeUsed_[v] += csize + R3D_FS_BLOCK_HEADER_SIZE;
  return true;
}

bool r3dFileSystem::OpenVolume(int index, bool readOnly, bool create) {
  char path[512];
  MakeFileName(index + 1, path, sizeof(path));
  // A volume is a regular file, never opened through a link (what is
  // planted in its place is replaced or counts as missing).
  const r3dFileHandle fd = r3dFSOpenVolume(path, readOnly, create);
  if (fd == R3D_NO_FILE) return false;
  volumeHandles[index] = fd;
  return true;
}

bool r3dFileSystem::WriteFileData(r3dFileEntry& fe, const void* cdata, uint32_t csize) {
  Guard guard(r3dArchiveLock());
  r3d_assert(fe.IsValid());
  r3d_assert(fe.csize == csize);
  r3d_assert(fe.volume < R3D_FS_MAX_VOLUMES);
  char path[512];
  MakeFileName(fe.volume + 1, path, sizeof(path));
  // Opened for reading too, so that the same handle can map blocks back.
  if (volumeHandles[fe.volume] == R3D_NO_FILE && !OpenVolume(fe.volume, false, true))
    r3dFatal("can't open %s for writing, %d\n", path, errno);
  const r3dFileHandle fd = volumeHandles[fe.volume];
  volumeDirty_[fe.volume] = true;

  uint8_t marker[R3D_FS_BLOCK_HEADER_SIZE];
  PutU32(marker, R3D_FS_BLOCK_MAGIC);
  if (!r3dWriteAllAt(fd, marker, sizeof(marker), static_cast<r3dFileOffset>(fe.offset)))
    r3dFatal("WriteFile failed %d", errno);
  size_t written = 0;
  if (!r3dWriteAllAt(fd, cdata, csize, static_cast<r3dFileOffset>(fe.offset) + R3D_FS_BLOCK_HEADER_SIZE,
                     &written))
    r3dFatal("failed to write %s %d vs %d\n", fe.name, static_cast<int>(written), static_cast<int>(csize));
  StartWriteback(fe.volume, fe.offset + uint64_t{R3D_FS_BLOCK_HEADER_SIZE} + csize);
  return true;
}

r3dFileEntry* r3dFileSystem::StoreBlock(const r3dFileEntry& published, const void* cdata, uint32_t csize) {
  Guard guard(r3dArchiveLock());
  r3d_assert(published.csize == csize);
  r3dFileEntry* fe = FindFile(published.name);
  if (!fe) fe = AddFileEntry(published.name);
  if (!fe) return nullptr;
  // A name found under another spelling than its index key (a name not in
  // normal form) stays as the entry has it, so the index keeps finding it;
  // one that differs only in case is taken, as the plain copy's path on
  // disk follows it.
  char oldKey[R3D_FS_MAX_KEY + 1], newKey[R3D_FS_MAX_KEY + 1];
  r3dFSMakeKey(fe->name, oldKey);
  r3dFSMakeKey(published.name, newKey);
  char name[R3D_FS_NAME_SIZE];
  std::memcpy(name, fe->name, sizeof(name));
  *fe = published;
  if (std::strcmp(oldKey, newKey) != 0) std::memcpy(fe->name, name, sizeof(name));
  int volume = -1;
  uint32_t offset = 0;
  AllocFileSpace(csize, &volume, &offset);
  fe->volume = static_cast<uint8_t>(volume);
  fe->offset = offset;
  WriteFileData(*fe, cdata, csize);
  return fe;
}

void r3dFileSystem::StartWriteback(int volume, uint64_t end) {
  // Only a hint to the kernel: SaveFileList's fsync is still what makes the
  // blocks durable, and a failure here is found there.
  constexpr uint64_t kWritebackRun = 8 << 20;
  uint64_t& from = writebackFrom_[volume];
  if (end < from) from = 0;  // the volume was trimmed or made again: start over
  if (end - from < kWritebackRun) return;
  r3dFSIO().writeback(volumeHandles[volume], from, end - from);
  from = end;
}

bool r3dFileSystem::GetFileData(const r3dFileEntry* fe, uint8_t** outData, uint32_t* outSize) {
  Guard guard(r3dArchiveLock());
  r3d_assert(fe && fe->IsValid());
  *outData = nullptr;
  if (fe->size == 0) {
    *outData = new uint8_t[1]{0};
    *outSize = 0;
    return true;
  }
  r3d_assert(fe->volume < R3D_FS_MAX_VOLUMES);
  const r3dFileHandle h = volumeHandles[fe->volume];
  r3d_assert(h != R3D_NO_FILE);

  r3dFSSyscalls& io = r3dFSIO();
  r3dFSFileStat st;
  if (io.stat(h, &st) != 0) r3dFatal("GetFileData() failed. CreateFileMapping error %d\n", errno);
  const uint64_t blockEnd = static_cast<uint64_t>(fe->offset) + fe->csize + R3D_FS_BLOCK_HEADER_SIZE;
  // A block past the end of a cut volume would fault on access; it is as
  // damaged as a wrong marker.
  if (blockEnd > st.size) {
    if (errorsAreFatal_) r3dFatal("GetFileData() failed. %s, bad header\n", fe->name);
    r3dLogWrite("GetFileData() failed. %s, bad header\n", fe->name);
    return false;
  }

  r3dFSView view;
  if (!io.map(h, fe->offset, static_cast<size_t>(blockEnd - fe->offset), &view)) {
    int err = errno;
    if (err == EACCES) {
      r3dMessageBox("Error: access denied trying to open data file.\nPlease turn off your anti virus and "
                    "restart your machine\n",
                    "Error", R3D_MB_OK);
      r3dExitNow(0);
    }
    if (err == ENOMEM) {
      r3dMessageBox("Error: out of system memory when opening data file\n", "Error", R3D_MB_OK);
      r3dExitNow(0);
    }
    r3dFatal("GetFileData() failed. MapViewOfFile Error: %d\n", err);
  }
  const uint8_t* block = view.data;
  bool ok;
  if (GetU32(block) != R3D_FS_BLOCK_MAGIC) {
    io.unmap(&view);
    if (errorsAreFatal_) r3dFatal("GetFileData() failed. %s, bad header\n", fe->name);
    r3dLogWrite("GetFileData() failed. %s, bad header\n", fe->name);
    return false;
  }
  ok = UnpackFileData(fe, block + R3D_FS_BLOCK_HEADER_SIZE, fe->csize, outData, outSize);
  io.unmap(&view);
  if (!ok) {
    delete[] * outData;
    *outData = nullptr;
  }
  return ok;
}

bool r3dFileSystem::UnpackFileData(const r3dFileEntry* fe, const void* cdata, uint32_t csize,
                                   uint8_t** outData, uint32_t* outSize) {
  Guard guard(r3dArchiveLock());
  r3d_assert(fe && fe->IsValid());
  r3d_assert(fe->csize == csize);
  uint8_t* buf = new uint8_t[static_cast<size_t>(fe->size) + 1];
  buf[fe->size] = 0;
  *outData = buf;

  r3dFSDecompressor unpacker;
  unpacker.errorsAreFatal_ = errorsAreFatal_;
  const char* failure = nullptr;
  if (!unpacker.Decompress(fe->name, fe->method, cdata, csize, fe->size, buf, outSize))
    failure = "GetFileData() decompress %s\n";
  else if (r3dCRC32(buf, *outSize) != fe->crc32)
    failure = "GetFileData() crc failed %s\n";
  if (!failure) return true;
  if (errorsAreFatal_) r3dFatal(failure, fe->name);
  r3dLogWrite(failure, fe->name);
  return false;
}

bool r3dFileSystem::ExtractFile(const r3dFileEntry* fe, const char* folder) {
  Guard guard(r3dArchiveLock());
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!GetFileData(fe, &data, &size)) return false;
  std::unique_ptr<uint8_t[]> owner(data);

  char path[1024];
  if (!r3dArchiveNameToPath(fe->name, sizeof(fe->name), folder, path, sizeof(path))) {
    r3dLogWrite("r3dFS: refusing to extract %.259s: not a safe relative name\n", fe->name);
    return false;
  }
  r3dMakePathDirs(path);
  FILE* f = r3dCreateFileStream(path, "wb");
  if (!f) {
    r3dLogWrite("r3dFS: unable to open %s for writing\n", path);
    return false;
  }
  bool ok = std::fwrite(data, 1, size, f) == size;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) r3dLogWrite("r3dFS: unable to write %s, %d\n", path, errno);
  return ok;
}

// ---- Volume handles --------------------------------------------------------

bool r3dFileSystem::OpenVolumes(bool readOnly, bool fatalIfMissing) {
  Guard guard(r3dArchiveLock());
  for (int i = 0; i < R3D_FS_MAX_VOLUMES; ++i) {
    r3d_assert(volumeHandles[i] == R3D_NO_FILE);
    if (volumeUsed_[i] == 0) continue;
    if (!OpenVolume(i, readOnly, false)) {
      char path[512];
      MakeFileName(i + 1, path, sizeof(path));
      if (fatalIfMissing) r3dFatal("FileSystem corrupt: can't open %s for reading\n", path);
      r3dLogWrite("r3dFS: can't open %s\n", path);
      return false;
    }
  }
  return true;
}

void r3dFileSystem::CloseVolumes() {
  for (r3dFileHandle& fd : volumeHandles) {
    if (fd != R3D_NO_FILE) r3dFSIO().close(fd);
    fd = R3D_NO_FILE;
  }
}

void r3dFileSystem::CloseArchive() {
  Guard guard(r3dArchiveLock());
  CloseVolumes();
  files_.clear();
  namesHash_.Clear();
  baseName_[0] = '\0';
  buildVersion_ = 0;
  errorsAreFatal_ = true;
  for (int i = 0; i < R3D_FS_MAX_VOLUMES; ++i) {
    volumeUsed_[i] = 0;
    volumeDirty_[i] = false;
    writebackFrom_[i] = 0;
  }
}

void r3dFileSystem::DeleteArchive() {
  Guard guard(r3dArchiveLock());
  CloseVolumes();
  for (int n = 0; n <= R3D_FS_MAX_VOLUMES; ++n) {
    char path[512];
    MakeFileName(n, path, sizeof(path));
    r3dRemoveFile(path);
  }
  char path[512];
  MakeFileName(0, path, sizeof(path));
  r3dRemoveFile((std::string(path) + ".tmp").c_str());
  for (bool& dirty : volumeDirty_) dirty = false;
}
