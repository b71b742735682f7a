// The check of a received block against its published entry, over arbitrary
// entries and bytes: any input gives a reason or null, never a crash or an
// allocation the block cannot justify.
//
// Input: one 296-byte entry, then the received bytes. Unknown compression
// methods are left out (they end the process by design).
#include "r3dFSCompress.h"
#include "r3dFileSystem.h"
#include "r3dHttpFS.h"

#include "r3d.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(r3dFileEntry)) return 0;
  r3dFileEntry fe;
  std::memcpy(&fe, data, sizeof(fe));
  const uint8_t* block = data + sizeof(fe);
  const size_t blockSize = size - sizeof(fe);

  if (fe.method != FS_METHOD_STORED && fe.method != FS_METHOD_ZLIB) fe.method = FS_METHOD_ZLIB;
  // Mostly the length the range asked for, so the later checks are reached.
  if ((fe.flags & 1) == 0 && blockSize >= R3D_FS_BLOCK_HEADER_SIZE)
    fe.csize = static_cast<uint32_t>(blockSize - R3D_FS_BLOCK_HEADER_SIZE);

  const char* why = r3dHttpFSCheckBlock(block, blockSize, fe);
  if (!why) {
    // Accepted: the stored bytes really unpack to fe.size bytes of fe.crc32.
    r3d_assert(blockSize == fe.csize + 4u);
    uint8_t* out = new uint8_t[static_cast<size_t>(fe.size) + 1];
    uint32_t outSize = 0;
    r3dFSDecompressor d;
    r3d_assert(d.Decompress("", fe.method, block + 4, fe.csize, fe.size, out, &outSize));
    r3d_assert(outSize == fe.size && r3dCRC32(out, outSize) == fe.crc32);
    delete[] out;
  }
  return 0;
}
