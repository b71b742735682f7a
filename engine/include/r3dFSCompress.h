// Compression and checksums of the game-data archive: the CRC-32 that names
// file contents, one-shot zlib compression of whole buffers, and the unpacking
// of one archive block by its compression method id.
//
// These helpers know nothing of archives or the updater, so they link and test
// alone. Thread safety: every function may be called from any thread at once;
// an r3dFSDecompressor is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Compression method ids of an archive block (the entry's `method` byte).
enum {
  FS_METHOD_NONE = 0,    // a new entry's value; never unpacked
  FS_METHOD_STORED = 1,  // the file's bytes as they are
  FS_METHOD_ZLIB = 2,    // one complete zlib stream of exactly the file size
};

// The most bytes `csize` stored bytes of `method` can unpack to: the bytes
// themselves when stored; for zlib, deflate's limit of 258 bytes per 2 bits
// plus the stream's frame. 0 for a method that is not known.
uint64_t r3dMaxUnpackedSize(int method, uint32_t csize);

// The standard CRC-32 (zlib, PNG, Ethernet) of the whole buffer; 0 for an
// empty one.
uint32_t r3dCRC32(const void* data, size_t size);
// The same CRC-32 carried on over the next bytes: r3dCRC32Update(0, ...)
// over the pieces of a buffer in order gives its r3dCRC32.
uint32_t r3dCRC32Update(uint32_t crc, const void* data, size_t size);

// Reads the whole disk file at `path` and gives its CRC-32 and, when `outSize`
// is not null, its length. False (nothing logged) when the file cannot be
// opened; a short read is fatal. `outCrc32` must be given.
bool r3dGetFileCRC32(const char* path, uint32_t* outCrc32, uint64_t* outSize);

// Compresses the whole input with zlib (level 9, zlib wrapper) in one call.
// On true, *outData is a buffer allocated with new[] that the caller owns and
// frees with delete[], and *outSize the length of the zlib stream. False after
// a "ZLIB: ..." log line; nothing is handed out then.
// `level` (1..9) trades size for speed; the stream format is the same.
bool r3dZCompress(const void* data, size_t size, uint8_t** outData, size_t* outSize, int level = 9);

// The same stream format and level as r3dZCompress, for large inputs: the
// input is cut into parts of R3D_Z_PART_SIZE that are deflated on several
// threads at once, each primed with the 32 KiB before it, and joined into one
// zlib stream that any inflater reads whole. The parts do not depend on the
// number of threads, so the output is the same on every machine. Inputs of up
// to two parts go through r3dZCompress. Same ownership and failure rules.
bool r3dZCompressParallel(const void* data, size_t size, uint8_t** outData, size_t* outSize, int level = 9);

// The steps of r3dZCompressParallel, for a caller that runs the parts on
// threads of its own: r3dZPartCount parts, each made by r3dZCompressPart
// (any order, any thread), then r3dZJoinParts over all of them in order.
// The joined stream is byte for byte the one r3dZCompressParallel gives for
// inputs of more than two parts.
constexpr size_t R3D_Z_PART_SIZE = size_t{1} << 20;
struct r3dZPart {
  std::vector<uint8_t> bytes;  // raw deflate data, the last part ends the stream
  uint32_t adler = 1;          // Adler-32 of the part's input
  size_t length = 0;           // input bytes of the part
};
size_t r3dZPartCount(size_t size);
// False after a "ZLIB: ..." log line.
bool r3dZCompressPart(const void* data, size_t size, size_t index, r3dZPart& out, int level = 9);
bool r3dZJoinParts(const std::vector<r3dZPart>& parts, uint8_t** outData, size_t* outSize);

// Inflates one complete zlib stream from `src` into the caller's `dst` of
// `capacity` bytes in one call. True only when the stream ended within the
// capacity; *outSize is then the number of bytes produced. On false the error,
// the stream's counters and a memory probe are logged, and `dst` and *outSize
// are not to be used.
bool r3dZDecompress(const void* src, size_t srcSize, size_t capacity, void* dst, size_t* outSize);

// Checks stored bytes of one block as they arrive, piece by piece, with the
// same verdicts as unpacking the whole block (r3dFSDecompressor) and taking
// the CRC-32 of the result: the bytes must unpack to exactly the listed
// size and their CRC-32 must be the listed one. What comes out goes through
// a small window that is reused, so a check holds the same memory whatever
// the block's size; a checker is reused from block to block. One thread at
// a time.
class r3dFSBlockCheck {
 public:
  // Bytes of unpacked output a check holds at once.
  static constexpr size_t kWindowSize = 256 << 10;
  r3dFSBlockCheck();
  ~r3dFSBlockCheck();
  r3dFSBlockCheck(const r3dFSBlockCheck&) = delete;
  r3dFSBlockCheck& operator=(const r3dFSBlockCheck&) = delete;

  // Starts a block of method `method` (stored or zlib) that unpacks to
  // `size` bytes with CRC-32 `crc32`. An unknown method is fatal, as it is
  // for the whole-block unpacking.
  void Begin(int method, uint32_t size, uint32_t crc32);
  // The next stored bytes. False once they can no longer be the block (the
  // stream is damaged or unpacks past the size); the rest is then refused.
  bool Feed(const void* data, size_t size);
  // After the last stored byte: null when the block is whole, else why not,
  // "decompress failed" or "bad crc".
  const char* Finish();
  // Unpacked bytes so far.
  uint64_t Produced() const { return produced_; }

 private:
  struct Stream;
  uint32_t FrameAdler() const;  // the Adler-32 the zlib frame ends with
  std::unique_ptr<Stream> z_;
  std::unique_ptr<uint8_t[]> window_;
  int method_ = 0;
  uint32_t size_ = 0;
  uint32_t crc_ = 0;
  uint32_t running_ = 0;
  uint64_t produced_ = 0;
  bool ended_ = false;   // the deflate data reached its end
  bool failed_ = false;  // refused; every later byte is too
};

// Unpacks one archive block. With errorsAreFatal_ set a failed or short unpack
// ends the process; clear (the default), it is returned as false.
class r3dFSDecompressor {
 public:
  bool errorsAreFatal_ = false;

  // Unpacks `csize` stored bytes of method `method` into `outData`, which
  // the caller allocated with room for `size` bytes; *outSize is set to the
  // bytes produced. True when exactly `size` bytes came out. A size of 0 is
  // always true. An unknown method is fatal whatever errorsAreFatal_ says;
  // `name` is used only in messages. The caller checks the CRC-32.
  bool Decompress(const char* name, int method, const void* cdata, uint32_t csize, uint32_t size,
                  uint8_t* outData, uint32_t* outSize) const;
};
