// Block unpacking with bytes from the content server: the first five bytes
// choose the method (stored or zlib) and the expected file size, the rest
// is the stored block. It must fail softly or produce exactly the size,
// never write past the buffer.
#include "FuzzSupport.h"
#include "r3dFSCompress.h"
#include "r3dFileSystem.h"

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  if (size < 5) return 0;
  const int method = 1 + data[0] % 2;
  uint32_t expected = (uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16) % (1u << 20);
  const bool useCrc = data[4] & 1;
  const uint8_t* block = data + 5;
  const uint32_t csize = static_cast<uint32_t>(size - 5);

  std::unique_ptr<uint8_t[]> out(new uint8_t[expected + 1]);
  uint32_t outSize = 0;
  r3dFSDecompressor d;
  if (d.Decompress("", method, block, csize, expected, out.get(), &outSize) && outSize != expected)
    std::abort();

  // The archive's own path: unpack and check the CRC, errors not fatal.
  r3dFileSystem fs;
  fs.errorsAreFatal_ = false;
  r3dFileEntry fe("fuzz.bin");
  fe.method = static_cast<uint8_t>(method);
  fe.volume = 0;
  fe.offset = 0;
  fe.size = expected;
  fe.csize = csize;
  fe.crc32 = useCrc ? r3dCRC32(out.get(), outSize) : 0;
  uint8_t* unpacked = nullptr;
  uint32_t unpackedSize = 0;
  bool ok = fs.UnpackFileData(&fe, block, csize, &unpacked, &unpackedSize);
  if (ok && (unpackedSize != expected || r3dCRC32(unpacked, unpackedSize) != fe.crc32)) std::abort();
  delete[] unpacked;
  return 0;
}
