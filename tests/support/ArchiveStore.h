// Storing files in an archive through the call the updater makes for a
// downloaded block (r3dFileSystem::StoreBlock).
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

// Stores `size` bytes at `data` under `name` through the archive's own
// store call (the entry found, else added), zlib-packed when `compress`;
// `stored`, when given, receives the block's stored bytes. An entry found
// keeps its flags. Null when the entry cannot be added or the block not
// packed.
inline r3dFileEntry* StoreFile(r3dFileSystem& fs, const char* name, const void* data, size_t size,
                               bool compress, std::string* stored = nullptr) {
  std::string block;
  if (!PackForArchive(data, size, compress, block)) return nullptr;
  r3dFileEntry entry(name);
  if (const r3dFileEntry* old = fs.FindFile(name)) entry.flags = old->flags;
  entry.method = compress ? FS_METHOD_ZLIB : FS_METHOD_STORED;
  entry.size = static_cast<uint32_t>(size);
  entry.csize = static_cast<uint32_t>(block.size());
  entry.crc32 = r3dCRC32(data, size);
  r3dFileEntry* fe = fs.StoreBlock(entry, block.data(), entry.csize);
  if (fe && stored) *stored = std::move(block);
  return fe;
}

inline r3dFileEntry* StoreFile(r3dFileSystem& fs, const std::string& name, const std::string& data,
                               bool compress, std::string* stored = nullptr) {
  return StoreFile(fs, name.c_str(), data.data(), data.size(), compress, stored);
}

}  // namespace mt
