// The check of a block received from the content server against its
// published entry, over arbitrary entries and bytes: it gives a reason or
// accepts a block that really unpacks to the entry's size and CRC-32; an
// unknown compression method is the only fatal outcome; nothing allocates
// more than the block can unpack to.
//
// Input: one 296-byte entry, then the received bytes. Unless bit 0 of the
// entry's flags is set, csize is made to match the received length so that
// the later checks are reached.
#include "FuzzSupport.h"
#include "r3dFSCompress.h"
#include "r3dFileSystem.h"
#include "r3dHttpFS.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  if (size < sizeof(r3dFileEntry)) return 0;
  r3dFileEntry fe;
  std::memcpy(&fe, data, sizeof(fe));
  const uint8_t* block = data + sizeof(fe);
  const size_t blockSize = size - sizeof(fe);
  if ((fe.flags & 1) == 0 && blockSize >= R3D_FS_BLOCK_HEADER_SIZE)
    fe.csize = static_cast<uint32_t>(blockSize - R3D_FS_BLOCK_HEADER_SIZE);
  const bool knownMethod = fe.method == FS_METHOD_STORED || fe.method == FS_METHOD_ZLIB;

  const char* why = nullptr;
  try {
    why = r3dHttpFSCheckBlock(block, blockSize, fe);
  } catch (const fuzz::FatalError&) {
    if (knownMethod) std::abort();
    return 0;
  }
  if (why) return 0;

  // Accepted: the stored bytes really are the file.
  if (blockSize != fe.csize + 4u) std::abort();
  if (fe.size == 0) return 0;
  std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(fe.size) + 1]);
  uint32_t outSize = 0;
  r3dFSDecompressor d;
  if (!d.Decompress("", fe.method, block + 4, fe.csize, fe.size, out.get(), &outSize) || outSize != fe.size ||
      r3dCRC32(out.get(), outSize) != fe.crc32)
    std::abort();
  return 0;
}
