// Storing files in an archive through the calls the updater makes for a
// downloaded block: the entry's values, a place for the block, the write.
// Header-only and free of the test framework, so that the helper programs
// and the archive benchmarks can use it too.
#pragma once

#include "r3dFSCompress.h"
#include "r3dFileSystem.h"

#include <cstdint>
#include <string>
#include <utility>

namespace mt {

// `size` bytes at `data` as the archive keeps them: zlib-packed when
// `compress`, else as they are. False when packing fails.
inline bool PackForArchive(const void* data, size_t size, bool compress, std::string& stored) {
  if (!compress) {
    stored.assign(static_cast<const char*>(data), size);
    return true;
  }
  uint8_t* z = nullptr;
  size_t zsize = 0;
  if (!r3dZCompress(data, size, &z, &zsize)) return false;
  stored.assign(reinterpret_cast<char*>(z), zsize);
  delete[] z;
  return true;
}

// Writes the block of `fe` (method, sizes and CRC already set): fe.csize
// stored bytes at `stored`, at a place the archive chooses, which becomes
// the entry's volume and offset.
inline bool WriteBlock(r3dFileSystem& fs, r3dFileEntry& fe, const void* stored) {
  int volume = -1;
  uint32_t offset = 0;
  if (!fs.AllocFileSpace(fe.csize, &volume, &offset)) return false;
  fe.volume = static_cast<uint8_t>(volume);
  fe.offset = offset;
  return fs.WriteFileData(fe, stored, fe.csize);
}

// Stores `size` bytes at `data` under `name` (the entry found, else added),
// zlib-packed when `compress`; `stored`, when given, receives the block's
// stored bytes. Null when the entry cannot be added or the block not packed
// or written.
inline r3dFileEntry* StoreFile(r3dFileSystem& fs, const char* name, const void* data, size_t size,
                               bool compress, std::string* stored = nullptr) {
  r3dFileEntry* fe = fs.FindFile(name);
  if (!fe) fe = fs.AddFileEntry(name);
  std::string block;
  if (!fe || !PackForArchive(data, size, compress, block)) return nullptr;
  fe->method = compress ? FS_METHOD_ZLIB : FS_METHOD_STORED;
  fe->size = static_cast<uint32_t>(size);
  fe->csize = static_cast<uint32_t>(block.size());
  fe->crc32 = r3dCRC32(data, size);
  if (!WriteBlock(fs, *fe, block.data())) return nullptr;
  if (stored) *stored = std::move(block);
  return fe;
}

inline r3dFileEntry* StoreFile(r3dFileSystem& fs, const std::string& name, const std::string& data,
                               bool compress, std::string* stored = nullptr) {
  return StoreFile(fs, name.c_str(), data.data(), data.size(), compress, stored);
}

}  // namespace mt
