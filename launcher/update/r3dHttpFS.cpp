// The remote archive. What is stored locally is the published stored form of
// each block, never a recompressed one; the unpacking done here serves only
// to prove the block whole before the local archive sees it.
#include "r3dHttpFS.h"

#include "BuildSettings.h"
#include "r3d.h"
#include "r3dFSCompress.h"

#include <cstring>
#include <memory>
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
  std::unique_ptr<uint8_t[]> unpacked(new (std::nothrow) uint8_t[room]);
  if (!unpacked) return "decompress failed";
  uint32_t unpackedSize = 0;
  r3dFSDecompressor decompressor;  // errorsAreFatal_ clear: a damaged block is not fatal
  if (!decompressor.Decompress("", fe.method, bytes + R3D_FS_BLOCK_HEADER_SIZE, fe.csize, fe.size,
                               unpacked.get(), &unpackedSize))
    return "decompress failed";
  if (r3dCRC32(unpacked.get(), fe.size) != fe.crc32) return "bad crc";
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

bool r3dHttpFS::LoadList(const void* data, size_t size) {
  if (!list_.LoadFileList(data, size, FileUrl(baseUrl_, 0).c_str())) return false;
  for (int v = 0; v < R3D_FS_MAX_VOLUMES; ++v) volumeUrls_[v] = FileUrl(baseUrl_, v + 1);
  return true;
}

const r3dFileEntry* r3dHttpFS::FindFile(const char* name) const { return list_.FindFile(name); }

bool r3dHttpFS::FetchFileData(CkByteData& data, HttpDownload& http, const r3dFileEntry* fe,
                              const char** why) const {
  r3d_assert(IsValid());
  r3d_assert(fe);

  const char* reason = RefusedBeforeRequest(*fe);
  if (!reason) {
    const uint32_t length = fe->csize + R3D_FS_BLOCK_HEADER_SIZE;
    if (!http.Get(fe->offset, volumeUrls_[fe->volume].c_str(), data, length)) {
      data.clear();
      if (why) *why = "download failed";
      return false;
    }
    reason = r3dHttpFSCheckBlock(data.getData(), data.getSize(), *fe);
  }
  if (reason) {
    data.clear();
    r3dLogWrite("httpFS (%d:%d), %s", fe->volume, static_cast<int>(fe->offset), reason);
    if (why) *why = reason;
    return false;
  }

  data.removeChunk(0, R3D_FS_BLOCK_HEADER_SIZE);
  r3d_assert(fe->csize == data.getSize());
  return true;
}
