// The game-data archive: one file list ("<base>_00.bin") naming every stored
// file, and up to 64 volume files ("<base>_01.bin" .. "<base>_64.bin") holding
// one block per file. The same format is kept locally (the updater appends
// downloaded blocks to it) and published on the content server (read over
// HTTP by r3dHttpFS, which reuses LoadFileList and the name index).
//
// Thread safety: every archive object of the process shares one recursive
// lock, r3dArchiveLock() (r3dArchiveLock.h). Operations take it unless their
// contract says otherwise, and may call one another while holding it. Fields
// are public, as in the rest of the engine, but are only changed under that
// lock. Failures are reported by return value plus one log line; the ones
// marked "fatal" end the process through r3dFatal.
#pragma once

#include "r3dFSCompress.h"
#include "r3dFSIO.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

// ---- On-disk constants -----------------------------------------------------
enum {
  R3D_FS_LIST_MAGIC = 0x6C667261,   // "arfl", first bytes of the file list
  R3D_FS_LIST_VERSION = 1,          // the only format version there is
  R3D_FS_BLOCK_MAGIC = 0x64667261,  // "arfd", first bytes of every block
  R3D_FS_LIST_HEADER_SIZE = 24,     // magic .. table CRC
  R3D_FS_BLOCK_HEADER_SIZE = 4,     // the marker in front of the stored bytes
  R3D_FS_MAX_VOLUMES = 64,
  R3D_FS_NAME_SIZE = 260,  // name field, zero-terminated
  R3D_FS_MAX_KEY = 255,    // longest name the index (and look-ups) handle
  R3D_FS_NO_VOLUME = 0xFF,
};
constexpr uint32_t R3D_FS_NOT_SET = 0xFFFFFFFFu;                 // offset, size, csize unset
constexpr uint64_t R3D_FS_DEFAULT_MAX_VOLUME_SIZE = 0x40000000;  // 1 GiB
// The most entries a file list may hold: 2^20, three and a half times the
// 300 000 files of the largest build the benchmarks publish. Such a list
// costs under 1 GB to load (table, entries and index); a list claiming more
// is refused before anything is allocated for it, and vqpack publishes no
// larger build.
constexpr int32_t R3D_FS_MAX_LIST_ENTRIES = 1 << 20;

// Entry flags.
enum : uint32_t {
  FE_EXTRACTED = 0x1,     // also kept as a plain file on disk under its name
  FE_INBUILD = 0x100000,  // run-time mark of the updater: in the published build
};

// ---- The file entry: 296 bytes, identical on disk and in memory ------------
#pragma pack(push, 1)
struct r3dFileEntry {
  char name[R3D_FS_NAME_SIZE];  // relative path, back-slashes, normal form
  uint8_t method;               // FS_METHOD_*; 0 = not set
  uint8_t volume;               // 0..63; R3D_FS_NO_VOLUME = no block yet
  uint32_t offset;              // of the block's marker in its volume
  uint32_t size;                // uncompressed size
  uint32_t csize;               // stored size, marker excluded
  uint32_t crc32;               // r3dCRC32 of the uncompressed bytes
  uint32_t flags;               // FE_*
  uint16_t reserved0;
  uint32_t reserved1;
  uint32_t reserved2;
  uint32_t reserved3;

  // The "new entry" state: empty name, nothing set.
  r3dFileEntry();
  // The new-entry state for `name` (cut to 259 characters).
  explicit r3dFileEntry(const char* name);

  // Named, has a method, a volume, an offset and both sizes.
  bool IsValid() const;
};
#pragma pack(pop)

static_assert(sizeof(r3dFileEntry) == 296, "r3dFileEntry is a 296-byte record");
static_assert(offsetof(r3dFileEntry, method) == 260);
static_assert(offsetof(r3dFileEntry, volume) == 261);
static_assert(offsetof(r3dFileEntry, offset) == 262);
static_assert(offsetof(r3dFileEntry, size) == 266);
static_assert(offsetof(r3dFileEntry, csize) == 270);
static_assert(offsetof(r3dFileEntry, crc32) == 274);
static_assert(offsetof(r3dFileEntry, flags) == 278);
static_assert(offsetof(r3dFileEntry, reserved0) == 282);
static_assert(offsetof(r3dFileEntry, reserved1) == 284);
static_assert(offsetof(r3dFileEntry, reserved2) == 288);
static_assert(offsetof(r3dFileEntry, reserved3) == 292);
static_assert(std::is_trivially_copyable_v<r3dFileEntry>, "entries are copied as bytes");

// ---- Names -----------------------------------------------------------------
// "%s_%02d.bin" of `base` (a base name or a base URL) and `number` (0 = the
// file list, v + 1 = volume index v). Cut to fit `size`.
void r3dFSFormatFileName(char* out, size_t size, const char* base, int number);

// The packed build version: bits 28-31 year - 2010 (mod 16), 24-27 month,
// 16-23 day, 8-15 hour, 0-7 minute. 0 = no build.
uint32_t r3dPackBuildVersion(int year, int month, int day, int hour, int minute);
// Writes "%s %d, %04d %d:%02d" (month name, day, year, hour, minute) into
// `buf` (at least 64 bytes) and returns it. The four year bits are read as
// the 16-year window that ends at `currentYear` (0 = this year's clock); a
// value 0 prints "January 0, 2010 0:00".
const char* FormatBuildVersion(uint32_t version, char* buf, int currentYear = 0);

// The index hash of a key (a lower-cased name of at most 255 characters).
uint32_t r3dFSNameHash(const char* key);
// The key of a name: ASCII letters lower-cased, cut to 255 characters.
// `key` has room for R3D_FS_MAX_KEY + 1 bytes.
void r3dFSMakeKey(const char* name, char* key);

// The name index: a hash table over entry pointers, one flat array of slots
// (1024 at first) probed in order from the one the hash selects. It doubles
// before it is three quarters full, so a look-up reads a slot or two whatever
// the size of the archive. Keys compare byte for byte and take their own
// length, side by side in large blocks. Not locked: its archive's lock
// covers it.
class r3dFSNamesHash {
 public:
  static constexpr size_t kFirstBuckets = 1024;
  r3dFSNamesHash();
  ~r3dFSNamesHash();
  r3dFSNamesHash(const r3dFSNamesHash&) = delete;
  r3dFSNamesHash& operator=(const r3dFSNamesHash&) = delete;

  // The entry stored under `key`, or null.
  r3dFileEntry* Find(const char* key) const;
  // Adds `key` -> `fe` to its bucket. False when the key is there.
  bool Insert(const char* key, r3dFileEntry* fe);
  // Drops `key`. False when it is not there.
  bool Remove(const char* key);
  void Clear();
  // Makes room for `count` keys in all, so that loading a list of that many
  // never widens the table on the way.
  void Reserve(size_t count);
  bool IsEmpty() const { return count_ == 0; }
  int Count() const { return count_; }
  size_t BucketCount() const { return slots_.size(); }

 private:
  // The whole hash sits beside the entry, so a probe compares the text of
  // nearly only the key it finds. A slot without an entry is free.
  struct Slot {
    uint32_t hash = 0;
    r3dFileEntry* fe = nullptr;
    const char* key = nullptr;
  };
  // The index of `key`'s slot, or of the free slot where its probe ends.
  size_t Probe(const char* key, uint32_t hash) const;
  // Widens the table to `slots` (a power of two), each key to where its hash
  // now leads.
  void Rehash(size_t slots);
  // A copy of `key` in the key blocks. Removed keys keep their bytes until
  // Clear.
  const char* KeepKey(const char* key, size_t length);
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<char[]>> keyBlocks_;
  size_t keyBlockLeft_ = 0;
  int count_ = 0;
};

// ---- The archive object ----------------------------------------------------
class r3dFileSystem {
 public:
  r3dFileSystem();
  // Closes the volume handles and frees the entries. Nothing is saved.
  virtual ~r3dFileSystem();
  r3dFileSystem(const r3dFileSystem&) = delete;
  r3dFileSystem& operator=(const r3dFileSystem&) = delete;

  char baseName_[R3D_FS_NAME_SIZE];                   // empty until opened
  uint32_t buildVersion_;                             // of the file list; 0 = none
  std::vector<std::unique_ptr<r3dFileEntry>> files_;  // in list order, one allocation each
  r3dFSNamesHash namesHash_;                          // name index over files_
  bool errorsAreFatal_;                               // read failures end the process (default)
  uint64_t maxVolumeSize_;                            // every block ends strictly below it
  uint64_t volumeUsed_[R3D_FS_MAX_VOLUMES];           // end of the last block, 0 = empty
  r3dFileHandle volumeHandles[R3D_FS_MAX_VOLUMES];    // R3D_NO_FILE = closed
  // files_ holds each entry in an allocation of its own so that the index,
  // the updater's jobs and every other observer keep valid pointers while
  // the list grows, shrinks or is sorted.

  // ---- File list -----------------------------------------------------------
  // Parses a file list image into this empty object; `nameForMessages` names
  // it in the log. False (one log line, object left empty and usable) for a
  // wrong magic or version, a short image, an impossible entry count (below
  // 0, above R3D_FS_MAX_LIST_ENTRIES, or more than the stored table can
  // inflate to), a table that does not inflate to exactly N x 296 bytes, two
  // names equal ignoring ASCII case, or an entry that no archive of this
  // program can hold: empty, unterminated or over-long name, a name not in
  // normal form, a method other than stored or zlib (0 only without a
  // block), volume 64 or more, a block ending at or past maxVolumeSize_, or
  // a size its stored bytes cannot unpack to. Never fatal.
  bool LoadFileList(const void* data, size_t size, const char* nameForMessages);
  // Writes the list (header and zlib-compressed table) to `f`. There must be
  // at least one entry. True when every byte was written.
  bool WriteFileList(FILE* f);
  // Replaces the list file "<base>_00.bin" atomically: every volume written
  // since the last save is synced first, then the list goes to a temporary
  // file that is synced and renamed over the old one, and the folder synced.
  // Fatal with no entries or when the list cannot be written.
  bool SaveFileList();
  // Fills the empty index from files_, whose names are in normal form (the
  // loader refuses others). On a duplicate name the index is left empty and
  // the second entry of that name is returned; null when all went in.
  const r3dFileEntry* BuildNamesHash();
  // Raises volumeUsed_ to the end of every block; never lowers it.
  void UpdateVolumeSizes();
  // True when the archive has entries.
  bool IsValid() const { return !files_.empty(); }
  // "<base>_NN.bin" for `number` (0 = list, v + 1 = volume v).
  void MakeFileName(int number, char* out, size_t size) const;

  // ---- Operations ----------------------------------------------------------
  // Reads "<base>_00.bin" into this object (fatal when it already has
  // entries). False when the list is missing ("r3dFS: there is no volume file
  // %s"), longer than any list can be, or refused; the object then stays
  // empty and may be opened again. No volume is opened.
  bool OpenArchive(const char* baseName);
  // Number of entries and the entry at `index` (no lock).
  int GetNumFiles() const { return static_cast<int>(files_.size()); }
  r3dFileEntry* GetFileEntry(int index) const { return files_[index].get(); }
  // The entry of `name` (normalised, compared ignoring ASCII case), or null.
  // A name that climbs above its root is fatal; one over 255 characters is
  // not found.
  r3dFileEntry* FindFile(const char* name);
  // Appends a new entry for `name` and indexes it. Fatal when the name is
  // already present; assertion on an empty name; null (logged) for a name
  // the index cannot hold (over 255 characters).
  r3dFileEntry* AddFileEntry(const char* name);
  // Deletes the entry of `name`; its block stays as a hole. Fatal when absent.
  bool Remove(const char* name);
  // Chooses the place of a new block of `csize` stored bytes: after the last
  // block of the first volume where it ends strictly below maxVolumeSize_,
  // and counts it as used. Fatal when no volume has room.
  bool AllocFileSpace(uint64_t csize, int* outVolume, uint32_t* outOffset);
  // True when AllocFileSpace would find room for `csize` stored bytes.
  bool HasRoomFor(uint64_t csize) const;
  // Writes marker and stored bytes at the entry's place, opening its volume
  // for writing (created when missing) if needed. Every failure is fatal.
  bool WriteFileData(r3dFileEntry& fe, const void* cdata, uint32_t csize);
  // Stores one block under `published.name` with the archive lock held
  // throughout: the entry of that name (found, else added) takes every field
  // of `published` but the place, reserved bytes included (its name only
  // when both spell the same index key: a change of case), then the block of
  // `csize` (= published.csize) stored bytes gets a place (AllocFileSpace)
  // and is written there (WriteFileData). The block the entry had before
  // stays behind as a hole. The entry, or null when the name cannot be added;
  // failures to allocate or write are fatal as in the calls it makes.
  r3dFileEntry* StoreBlock(const r3dFileEntry& published, const void* cdata, uint32_t csize);
  // Reads, unpacks and checks a file through a page-aligned mapping of its
  // block; the entry's volume must be open (OpenVolumes). *outData is a new
  // buffer of size + 1 bytes (new[]; the caller frees it with delete[]),
  // *outSize the file size. A damaged block is fatal with errorsAreFatal_
  // set, else logged and false with *outData null. A size of 0 touches no
  // volume.
  bool GetFileData(const r3dFileEntry* fe, uint8_t** outData, uint32_t* outSize);
  // Unpacks and checks given stored bytes of an entry, as GetFileData. The
  // buffer is handed out (and must be freed) also on false.
  bool UnpackFileData(const r3dFileEntry* fe, const void* cdata, uint32_t csize, uint8_t** outData,
                      uint32_t* outSize);
  // Writes the file as a plain file under `folder` (r3dArchiveNameToPath;
  // "" or ".\\" = the current directory), creating the directories on the
  // way. False when it cannot be read (errorsAreFatal_ clear), its name maps
  // to no safe path, or the file cannot be written.
  bool ExtractFile(const r3dFileEntry* fe, const char* folder);
  // Opens every volume that holds data, read only or read/write, as an
  // existing file. All handles must be closed. A missing file is fatal with
  // `fatalIfMissing`, else logged and false (handles opened so far stay open).
  bool OpenVolumes(bool readOnly, bool fatalIfMissing);
  // Closes every open volume handle (no lock).
  void CloseVolumes();
  // Closes the volumes and deletes the list and every volume file; entries in
  // memory stay.
  void DeleteArchive();
  // Makes the object empty again, as constructed (the volume size limit
  // stays), so that it can be opened anew: volumes closed, entries and index
  // freed. Nothing is saved.
  void CloseArchive();

  // ---- Maintenance ---------------------------------------------------------
  // Holes between neighbouring blocks of a volume relative to all stored
  // bytes; 0 without stored bytes. Sorts files_ by (volume, offset).
  float GetFragmentation();
  // Moves every block towards the start (holding the lock throughout), saves
  // the list, trims every volume to its last block and deletes empty volumes.
  // Crash-safe: no block is ever written over bytes the saved list names
  // (the list is saved first and again before a move needs such bytes), so
  // a kill or power loss at any moment leaves a saved list whose every block
  // is intact. `total` / `done` (may be null) count stored bytes. Stops
  // early, leaving a consistent saved archive, when gQuitRequested is set.
  // False when the volumes cannot be opened (nothing moved) or a move fails
  // (that file is dropped and the build version forgotten; the rest kept).
  bool Rebuild(std::atomic<uint64_t>* total, std::atomic<uint64_t>* done);
  // Copies one block to (newVolume, newOffset); both volumes must be open.
  // Takes no lock (Rebuild runs it). The entry names the new place only
  // after the whole copy is written; false after a log line on a short read
  // or write.
  bool RelocateFile(r3dFileEntry* fe, int newVolume, uint32_t newOffset);
  // Checks that every block ends within its volume file and that its marker
  // reads back (and, when `deep`, unpacks it and checks its CRC), taking the
  // lock per entry. Drops bad entries and saves the list with
  // build version 0, or deletes the archive when nothing good is left or a
  // volume is missing; then false. True when nothing was bad (also when
  // stopped early by gQuitRequested). `total` / `done` (may be null) count
  // uncompressed bytes.
  bool CheckConsistency(bool deep, std::atomic<uint64_t>* total, std::atomic<uint64_t>* done);

 private:
  bool OpenVolume(int index, bool readOnly, bool create);
  // Rebuild's steps (r3dFSMaintenance.cpp): the walk's state; one walk of
  // the sorted blocks towards the packed layout; a move to the end of the
  // archive (false when there is no room, nothing changed); a move that
  // opens the target volume (created when missing) first; a save that
  // frees the old places of the blocks moved before it.
  struct Compaction;
  enum class WalkEnd { Done, Stopped, Failed };
  WalkEnd CompactionWalk(Compaction& c, std::atomic<uint64_t>* done);
  bool MoveToEnd(Compaction& c, r3dFileEntry* fe);
  bool MoveBlock(r3dFileEntry* fe, int volume, uint64_t offset);
  void SaveDuringCompaction(Compaction& c);
  bool SyncWrittenVolumes();
  // Starts the writeback of `volume` up to `end` once a large run is
  // written since the last start; does not wait for it to finish.
  void StartWriteback(int volume, uint64_t end);
  bool volumeDirty_[R3D_FS_MAX_VOLUMES];  // written since the last save
  // Where the writeback last started in each volume: blocks written after it
  // are handed to the disk in large runs while writing goes on, so that the
  // sync of the next save finds little left to do.
  uint64_t writebackFrom_[R3D_FS_MAX_VOLUMES] = {};
  std::vector<uint8_t> relocateBuffer_;  // reused by the moves of one Rebuild
};

// The engine-wide archive used by r3dFile (never opened by the launcher).
// Thread safety: like every archive object, guarded by r3dArchiveLock().
extern r3dFileSystem gFileSystem;
