// Compression and checksums of the archive: thin, one-shot wrappers. Buffers
// are always whole: a checksum is one call over one buffer, and inflating goes
// into exactly the expected size, so a stream that would produce more fails
// instead of growing a buffer.
//
// Compression is zlib's (level 9, so the bytes of a build never change);
// checking and inflating go through libdeflate, which does the same work on
// whole buffers several times faster. zlib stays the judge of a stream that
// libdeflate refuses, so a failure is logged with zlib's codes and counters.
#include "r3dFSCompress.h"

#include "r3d.h"
#include "r3dFSIO.h"
#include "r3dPlatform.h"

#include <libdeflate.h>
#include <zlib.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

uint32_t r3dCRC32(const void* data, size_t size) { return size ? libdeflate_crc32(0, data, size) : 0; }

uint32_t r3dCRC32Update(uint32_t crc, const void* data, size_t size) {
  return size ? libdeflate_crc32(crc, data, size) : crc;
}

bool r3dGetFileCRC32(const char* path, uint32_t* outCrc32, uint64_t* outSize) {
  r3d_assert(outCrc32);
  const r3dFileHandle fd = r3dOpenForReading(path);
  if (fd == R3D_NO_FILE) return false;
  r3dFSSyscalls& io = r3dFSIO();
  r3dFSFileStat st;
  if (io.stat(fd, &st) != 0) {
    io.close(fd);
    return false;
  }
  const uint64_t length = st.size;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[length ? length : 1]);
  const bool read = r3dReadAllAt(fd, buf.get(), static_cast<size_t>(length), 0);
  io.close(fd);
  if (!read) r3dFatal("failed to read %s %d\n", path, static_cast<int>(length));
  *outCrc32 = r3dCRC32(buf.get(), length);
  if (outSize) *outSize = length;
  return true;
}

bool r3dZCompress(const void* data, size_t size, uint8_t** outData, size_t* outSize, int level) {
  // One deflate call must finish, so the output is sized for incompressible
  // input with room to spare (deflateBound is smaller than this).
  const size_t capacity = size + size / 16 + 1024;
  if (capacity > std::numeric_limits<uInt>::max()) {
    r3dLogWrite("ZLIB: deflate failed %d\n", Z_BUF_ERROR);
    return false;
  }
  std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);

  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  int rc = deflateInit2(&zs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    r3dLogWrite("ZLIB: deflateInit2 failed %d\n", rc);
    return false;
  }
  zs.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = out.get();
  zs.avail_out = static_cast<uInt>(capacity);
  rc = deflate(&zs, Z_FINISH);
  if (rc != Z_STREAM_END) {
    r3dLogWrite("ZLIB: deflate failed %d\n", rc);
    deflateEnd(&zs);
    return false;
  }
  *outSize = zs.total_out;
  *outData = out.release();
  deflateEnd(&zs);
  return true;
}

namespace {
constexpr size_t kWindow = 32 << 10;
}  // namespace

size_t r3dZPartCount(size_t size) { return (size + R3D_Z_PART_SIZE - 1) / R3D_Z_PART_SIZE; }

// Part `index` is raw deflate data that ends on a byte boundary (the last
// part ends the stream), so the parts join by concatenation.
bool r3dZCompressPart(const void* data, size_t size, size_t index, r3dZPart& out, int level) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const size_t begin = index * R3D_Z_PART_SIZE;
  const size_t length = std::min(R3D_Z_PART_SIZE, size - begin);
  const bool last = begin + length == size;
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  int rc = deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    r3dLogWrite("ZLIB: deflateInit2 failed %d\n", rc);
    return false;
  }
  if (begin > 0) {
    const size_t primer = std::min(kWindow, begin);
    deflateSetDictionary(&zs, bytes + begin - primer, static_cast<uInt>(primer));
  }
  // Room for a part that does not compress, the flush marker and more.
  out.bytes.resize(deflateBound(&zs, length) + 64);
  zs.next_in = const_cast<Bytef*>(bytes + begin);
  zs.avail_in = static_cast<uInt>(length);
  zs.next_out = out.bytes.data();
  zs.avail_out = static_cast<uInt>(out.bytes.size());
  rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool done = last ? rc == Z_STREAM_END : rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0;
  if (!done) r3dLogWrite("ZLIB: deflate failed %d\n", rc);
  out.bytes.resize(zs.total_out);
  out.length = length;
  out.adler = libdeflate_adler32(1, bytes + begin, length);
  deflateEnd(&zs);
  return done;
}

bool r3dZJoinParts(const std::vector<r3dZPart>& parts, uint8_t** outData, size_t* outSize) {
  // The zlib wrapper: the header of a level-9 stream with a 32 KiB window,
  // the parts, then the Adler-32 of the whole input, most significant first.
  size_t total = 2 + 4;
  uLong adler = 1;
  for (const r3dZPart& p : parts) {
    total += p.bytes.size();
    adler = adler32_combine(adler, p.adler, static_cast<z_off_t>(p.length));
  }
  std::unique_ptr<uint8_t[]> out(new uint8_t[total]);
  out[0] = 0x78;
  out[1] = 0xDA;
  size_t at = 2;
  for (const r3dZPart& p : parts) {
    std::memcpy(out.get() + at, p.bytes.data(), p.bytes.size());
    at += p.bytes.size();
  }
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(adler >> (24 - 8 * i));
  *outSize = total;
  *outData = out.release();
  return true;
}

bool r3dZCompressParallel(const void* data, size_t size, uint8_t** outData, size_t* outSize, int level) {
  const size_t parts = r3dZPartCount(size);
  if (parts <= 2) return r3dZCompress(data, size, outData, outSize, level);

  std::vector<r3dZPart> packed(parts);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (size_t i; (i = next++) < parts;)
      if (!r3dZCompressPart(data, size, i, packed[i], level)) failed = true;
  };
  const size_t helpers = std::min<size_t>({parts, std::max(1u, std::thread::hardware_concurrency()), 8}) - 1;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  if (failed) return false;
  return r3dZJoinParts(packed, outData, outSize);
}

uint64_t r3dMaxUnpackedSize(int method, uint32_t csize) {
  if (method == FS_METHOD_STORED) return csize;
  if (method == FS_METHOD_ZLIB) return static_cast<uint64_t>(csize) * 1032 + 1024;
  return 0;
}

namespace {
// One decompressor per thread, made on first use: it holds only tables, and
// making one per block would cost more than small blocks take to inflate.
libdeflate_decompressor* ThreadDecompressor() {
  struct Owner {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Owner() { libdeflate_free_decompressor(d); }
  };
  static r3dPerThread<Owner> owners;
  Owner* owner = owners.Get();
  if (!owner) owner = owners.Reset(std::make_unique<Owner>());
  return owner ? owner->d : nullptr;
}

bool ZlibDecompress(const void* src, size_t srcSize, size_t capacity, void* dst, size_t* outSize);
}  // namespace

bool r3dZDecompress(const void* src, size_t srcSize, size_t capacity, void* dst, size_t* outSize) {
  if (libdeflate_decompressor* d = ThreadDecompressor()) {
    size_t produced = 0;
    if (libdeflate_zlib_decompress(d, src, srcSize, dst, capacity, &produced) == LIBDEFLATE_SUCCESS) {
      *outSize = produced;
      return true;
    }
  }
  return ZlibDecompress(src, srcSize, capacity, dst, outSize);
}

namespace {
bool ZlibDecompress(const void* src, size_t srcSize, size_t capacity, void* dst, size_t* outSize) {
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  int rc = inflateInit2(&zs, 15);
  if (rc != Z_OK) {
    r3dLogWrite("ZLIB: inflateInit2 failed %d\n", rc);
    return false;
  }
  // zlib counts in 32 bits; a block never exceeds a volume (1 GiB), so a
  // larger source or capacity is cut, which can only make the call fail.
  constexpr size_t kMax = std::numeric_limits<uInt>::max();
  zs.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(src));
  zs.avail_in = static_cast<uInt>(srcSize > kMax ? kMax : srcSize);
  zs.next_out = static_cast<Bytef*>(dst);
  zs.avail_out = static_cast<uInt>(capacity > kMax ? kMax : capacity);
  rc = inflate(&zs, Z_FINISH);
  if (rc == Z_STREAM_END) {
    *outSize = zs.total_out;
    inflateEnd(&zs);
    return true;
  }
  r3dLogWrite("ZLIB: Error %d inflating\n", rc);
  r3dLogWrite("%d %d %d %d %d %d\n", static_cast<int>(srcSize), static_cast<int>(capacity),
              static_cast<int>(zs.avail_in), static_cast<int>(zs.total_in), static_cast<int>(zs.avail_out),
              static_cast<int>(zs.total_out));
  // A memory probe: a null pointer here shows the failure came from an
  // exhausted heap rather than from damaged data.
  void* probe1 = std::malloc(256 * 1024);
  void* probe2 = std::malloc(1024 * 1024);
  r3dLogWrite("%p %p\n", probe1, probe2);
  std::free(probe1);
  std::free(probe2);
  inflateEnd(&zs);
  return false;
}
}  // namespace

bool r3dFSDecompressor::Decompress(const char* name, int method, const void* cdata, uint32_t csize,
                                   uint32_t size, uint8_t* outData, uint32_t* outSize) const {
  if (!outData) r3dFatal("out_data must be initialized before");
  if (size == 0) {
    *outSize = 0;
    return true;
  }
  switch (method) {
    case FS_METHOD_STORED: {
      uint32_t n = csize < size ? csize : size;
      std::memcpy(outData, cdata, n);
      *outSize = n;
      break;
    }
    case FS_METHOD_ZLIB: {
      size_t produced = 0;
      if (!r3dZDecompress(cdata, csize, size, outData, &produced)) {
        if (errorsAreFatal_) r3dFatal("Decompress failed\n");
        return false;
      }
      *outSize = static_cast<uint32_t>(produced);
      break;
    }
    default:
      r3dFatal("invalid compression method %d for %s\n", method, name);
  }
  if (*outSize != size) {
    if (errorsAreFatal_)
      r3dFatal("decompress size mismatch %d vs %d\n", static_cast<int>(size), static_cast<int>(*outSize));
    return false;
  }
  return true;
}

// zlib's own stream state, kept from one block to the next (inflateReset
// rather than a new state per block). It inflates the raw deflate data: the
// two bytes of the zlib frame before it and the Adler-32 after it are read
// here, and the Adler-32 of the output is taken with libdeflate, which does
// the same work several times faster (zlib's own took a twentieth of a full
// update's CPU time).
struct r3dFSBlockCheck::Stream {
  z_stream zs;
  bool ready = false;
  uint8_t frame[4] = {};  // the frame's head, then its Adler-32
  size_t framed = 0;      // bytes of frame[] so far
  bool headed = false;    // the head is read: frame[] takes the Adler-32
  uint32_t adler = 1;
};

r3dFSBlockCheck::r3dFSBlockCheck() : z_(new Stream), window_(new uint8_t[kWindowSize]) {
  std::memset(&z_->zs, 0, sizeof(z_->zs));
}

r3dFSBlockCheck::~r3dFSBlockCheck() {
  if (z_->ready) inflateEnd(&z_->zs);
}

void r3dFSBlockCheck::Begin(int method, uint32_t size, uint32_t crc32) {
  if (method != FS_METHOD_STORED && method != FS_METHOD_ZLIB)
    r3dFatal("invalid compression method %d for %s\n", method, "");
  method_ = method;
  size_ = size;
  crc_ = crc32;
  running_ = 0;
  produced_ = 0;
  ended_ = false;
  failed_ = false;
  z_->framed = 0;
  z_->headed = false;
  z_->adler = 1;
  if (method != FS_METHOD_ZLIB || size == 0) return;
  const int rc = z_->ready ? inflateReset(&z_->zs) : inflateInit2(&z_->zs, -15);
  if (rc != Z_OK) {
    r3dLogWrite("ZLIB: inflateInit2 failed %d\n", rc);
    failed_ = true;
    return;
  }
  z_->ready = true;
}

namespace {
// The two bytes before the deflate data, as zlib's inflate takes them: the
// method deflate with a window of at most 32 KiB, the check bits, and no
// preset dictionary (no block of an archive has one).
bool GoodZlibHead(uint8_t cmf, uint8_t flg) {
  return (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) <= 7 && (cmf * 256u + flg) % 31 == 0 && (flg & 0x20) == 0;
}
}  // namespace

bool r3dFSBlockCheck::Feed(const void* data, size_t size) {
  if (failed_) return false;
  // An empty file is whole whatever its stored bytes, as when unpacked.
  if (size_ == 0 || size == 0) return true;
  const auto* in = static_cast<const uint8_t*>(data);
  if (method_ == FS_METHOD_STORED) {
    // Stored bytes past the size are not part of the file.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(size, size_ - produced_));
    running_ = r3dCRC32Update(running_, in, take);
    produced_ += take;
    return true;
  }
  Stream& st = *z_;
  if (!st.headed) {
    while (size > 0 && st.framed < 2) {
      st.frame[st.framed++] = *in++;
      --size;
    }
    if (st.framed < 2) return true;
    if (!GoodZlibHead(st.frame[0], st.frame[1])) {
      r3dLogWrite("ZLIB: Error %d inflating\n", st.frame[1] & 0x20 ? Z_NEED_DICT : Z_DATA_ERROR);
      failed_ = true;
      return false;
    }
    st.framed = 0;
    st.headed = true;
    if (size == 0) return true;
  }
  z_stream& zs = st.zs;
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(size);
  while (zs.avail_in > 0 && !ended_) {
    zs.next_out = window_.get();
    zs.avail_out = static_cast<uInt>(kWindowSize);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t out = kWindowSize - zs.avail_out;
    if (out > size_ - produced_) {
      // More than the listed size: the whole-block unpacking runs out of
      // room at the same byte.
      r3dLogWrite("ZLIB: Error %d inflating\n", Z_BUF_ERROR);
      failed_ = true;
      return false;
    }
    running_ = r3dCRC32Update(running_, window_.get(), out);
    st.adler = libdeflate_adler32(st.adler, window_.get(), out);
    produced_ += out;
    if (rc == Z_STREAM_END) {
      ended_ = true;
    } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && out == 0 && zs.avail_in == 0)) {
      r3dLogWrite("ZLIB: Error %d inflating\n", rc);
      failed_ = true;
      return false;
    }
  }
  if (!ended_) return true;
  // The Adler-32 after the deflate data, most significant byte first; what
  // follows it is not part of the stream.
  for (; zs.avail_in > 0 && st.framed < 4; --zs.avail_in) st.frame[st.framed++] = *zs.next_in++;
  zs.avail_in = 0;
  if (st.framed == 4 && FrameAdler() != st.adler) {
    r3dLogWrite("ZLIB: Error %d inflating\n", Z_DATA_ERROR);
    failed_ = true;
    return false;
  }
  return true;
}

uint32_t r3dFSBlockCheck::FrameAdler() const {
  const uint8_t* f = z_->frame;
  return uint32_t{f[0]} << 24 | uint32_t{f[1]} << 16 | uint32_t{f[2]} << 8 | f[3];
}

const char* r3dFSBlockCheck::Finish() {
  if (failed_) return "decompress failed";
  if (size_ != 0) {
    if (method_ == FS_METHOD_ZLIB && (!ended_ || z_->framed < 4)) {
      r3dLogWrite("ZLIB: Error %d inflating\n", Z_BUF_ERROR);
      return "decompress failed";
    }
    if (produced_ != size_) return "decompress failed";
  }
  if (running_ != crc_) return "bad crc";
  return nullptr;
}
