// The remote archive. What is stored locally is the published stored form of
// each block, never a recompressed one; the unpacking done here serves only
// to prove the block whole before the local archive sees it.
#include "r3dHttpFS.h"

#include "BestFit.h"
#include "BuildSettings.h"
#include "r3d.h"
#include "r3dFSCompress.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

std::string FileUrl(const std::string& base, int number) {
  std::vector<char> buf(base.size() + 16);
  r3dFSFormatFileName(buf.data(), buf.size(), base.c_str(), number);
  return std::string(buf.data());
}

// Why no request can be made for the block of `fe`, or null: the volume has
// no URL, or the Range end ("bytes=%u-%u") would wrap around 32 bits.
const char* RefusedBeforeRequest(const r3dFileEntry& fe) {
  if (fe.volume >= R3D_FS_MAX_VOLUMES) return "no such volume";
  if (static_cast<uint64_t>(fe.offset) + fe.csize + 3 > 0xFFFFFFFFull) return "bad range";
  return nullptr;
}

// Rooms to unpack blocks into, shared by the threads that check blocks and
// kept from one block to the next. A fresh buffer per block costs a zeroed
// page from the kernel for every 4 KiB unpacked, and on a virtual machine
// memory given back and taken again costs more still: with a buffer per
// block that was half of a full update's time. A block takes the smallest
// free room that holds it; when none does, the largest free one grows, so
// the rooms never outnumber the checks that ran at once. A large room grows
// in place by remapping: only the added pages are new.
class UnpackRooms {
 public:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  struct Room {
    std::unique_ptr<uint8_t, Free> bytes;
    size_t size = 0;
  };

  // A room of at least `n` bytes; empty when this machine cannot give it.
  Room Take(size_t n) {
    Room room;
    {
      std::lock_guard<std::mutex> guard(m_);
      auto fit = SmallestThatHolds(free_.begin(), free_.end(), n, [](const Room& r) { return r.size; });
      if (fit != free_.end()) {
        room = std::move(*fit);
        free_.erase(fit);
      }
    }
    if (room.size < n) {
      // Its bytes are of no use: the old ones go first when it cannot grow.
      auto* grown = static_cast<uint8_t*>(std::realloc(room.bytes.get(), n));
      if (!grown) return Room{};
      (void)room.bytes.release();
      room.bytes.reset(grown);
      room.size = n;
    }
    return room;
  }

  void Give(Room room) {
    if (!room.bytes) return;
    std::lock_guard<std::mutex> guard(m_);
    free_.push_back(std::move(room));
  }

  void Release() {
    std::vector<Room> gone;
    std::lock_guard<std::mutex> guard(m_);
    gone.swap(free_);
  }

 private:
  std::mutex m_;
  std::vector<Room> free_;
};

UnpackRooms& TheUnpackRooms() {
  static UnpackRooms* rooms = new UnpackRooms;
  return *rooms;
}

}  // namespace

const char* r3dHttpFSCheckBlock(const void* block, size_t size, const r3dFileEntry& fe) {
  const uint8_t* bytes = static_cast<const uint8_t*>(block);
  if (size != static_cast<size_t>(fe.csize) + R3D_FS_BLOCK_HEADER_SIZE) return "bad received size";
  uint32_t marker;
  std::memcpy(&marker, bytes, sizeof(marker));
  if (marker != R3D_FS_BLOCK_MAGIC) return "bad header";

  // A block that cannot come out at the listed size is refused before a
  // buffer of that size is made for it. An unknown method goes on to the
  // decompressor, which ends the process on it before writing anything, so
  // its listed size (which nothing bounds) is never allocated.
  const bool knownMethod = fe.method == FS_METHOD_STORED || fe.method == FS_METHOD_ZLIB;
  if (knownMethod && fe.size > r3dMaxUnpackedSize(fe.method, fe.csize)) return "decompress failed";

  const size_t room = knownMethod ? static_cast<size_t>(fe.size) + 1 : 1;
  // A listed size this machine cannot hold fails the block, not the worker.
  UnpackRooms::Room held = TheUnpackRooms().Take(room);
  if (!held.bytes) return "decompress failed";
  // Back to the shared rooms on every way out.
  struct GiveBack {
    UnpackRooms::Room& room;
    ~GiveBack() { TheUnpackRooms().Give(std::move(room)); }
  } giveBack{held};
  uint8_t* unpacked = held.bytes.get();
  uint32_t unpackedSize = 0;
  r3dFSDecompressor decompressor;  // errorsAreFatal_ clear: a damaged block is not fatal
  if (!decompressor.Decompress("", fe.method, bytes + R3D_FS_BLOCK_HEADER_SIZE, fe.csize, fe.size, unpacked,
                               &unpackedSize))
    return "decompress failed";
  if (r3dCRC32(unpacked, fe.size) != fe.crc32) return "bad crc";
  return nullptr;
}

bool r3dHttpFS::OpenFromWeb(const char* baseUrl, DownloadProgress* progress) {
  r3dLogWrite("OpenFromWeb\n");
  r3d_assert(baseUrl_[0] == 0);
  baseUrl_ = baseUrl;

  const std::string listUrl = FileUrl(baseUrl_, 0);
  CkByteData list;
  {
    HttpDownload http(progress);
    http.SetMaxSize(gMaxFileListSize);
    if (!http.Get(0, listUrl.c_str(), list, 0)) return false;
  }
  if (!LoadList(list.getData(), list.getSize())) return false;
  r3dLogWrite("OpenFromWeb - finished\n");
  return true;
}

bool r3dHttpFS::OpenFromImage(const char* baseUrl, const void* data, size_t size) {
  r3d_assert(baseUrl_[0] == 0);
  baseUrl_ = baseUrl;
  return LoadList(data, size);
}

void r3dHttpFS::Close() {
  list_.CloseArchive();
  baseUrl_.clear();
  for (std::string& url : volumeUrls_) url.clear();
}

bool r3dHttpFS::LoadList(const void* data, size_t size) {
  if (!list_.LoadFileList(data, size, FileUrl(baseUrl_, 0).c_str())) return false;
  listBytes_ = size;
  for (int v = 0; v < R3D_FS_MAX_VOLUMES; ++v) volumeUrls_[v] = FileUrl(baseUrl_, v + 1);
  return true;
}

const r3dFileEntry* r3dHttpFS::FindFile(const char* name) const { return list_.FindFile(name); }

void r3dHttpFS::LogRefused(const r3dFileEntry* fe, const char* reason) {
  r3dLogWrite("httpFS (%d:%d), %s", fe->volume, static_cast<int>(fe->offset), reason);
}

namespace {
bool Refuse(CkByteData& data, const r3dFileEntry* fe, const char* reason, const char** why) {
  data.clear();
  r3dHttpFS::LogRefused(fe, reason);
  if (why) *why = reason;
  return false;
}
}  // namespace

bool r3dHttpFS::FetchFileData(CkByteData& data, HttpDownload& http, const r3dFileEntry* fe,
                              const char** why) const {
  return FetchBlock(data, http, fe, why) && AcceptBlock(data, fe, why);
}

bool r3dHttpFS::FetchBlock(CkByteData& data, HttpDownload& http, const r3dFileEntry* fe,
                           const char** why) const {
  r3d_assert(IsValid());
  r3d_assert(fe);

  if (const char* reason = RefusedBeforeRequest(*fe)) return Refuse(data, fe, reason, why);
  const uint32_t length = fe->csize + R3D_FS_BLOCK_HEADER_SIZE;
  if (!http.Get(fe->offset, volumeUrls_[fe->volume].c_str(), data, length)) {
    data.clear();
    if (why) *why = "download failed";
    return false;
  }
  return true;
}

bool r3dHttpFS::FetchBlockRest(CkByteData& data, HttpDownload& http, const r3dFileEntry* fe,
                               uint32_t skip) const {
  r3d_assert(IsValid());
  r3d_assert(fe);
  const uint32_t length = fe->csize + R3D_FS_BLOCK_HEADER_SIZE;
  r3d_assert(skip > 0 && skip < length);
  if (const char* reason = RefusedBeforeRequest(*fe)) return Refuse(data, fe, reason, nullptr);
  if (!http.Get(fe->offset + skip, volumeUrls_[fe->volume].c_str(), data, length - skip)) {
    data.clear();
    return false;
  }
  return true;
}

void r3dHttpFS::ReleaseCheckMemory() { TheUnpackRooms().Release(); }

bool r3dHttpFS::AcceptBlock(CkByteData& data, const r3dFileEntry* fe, const char** why) {
  if (const char* reason = r3dHttpFSCheckBlock(data.getData(), data.getSize(), *fe))
    return Refuse(data, fe, reason, why);
  data.removeChunk(0, R3D_FS_BLOCK_HEADER_SIZE);
  r3d_assert(fe->csize == data.getSize());
  return true;
}
