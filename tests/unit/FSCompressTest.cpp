// CRC-32, one-shot zlib and block unpacking.
#include "ArchiveFixture.h"

#include <gmock/gmock.h>
#include <zlib.h>
#include <random>

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

// Packs with the one-shot compressor. The buffer comes back owned by the caller and is freed with
// delete[] once its bytes are copied.
std::string Deflate(const std::string& in) {
  uint8_t* z = nullptr;
  size_t n = 0;
  EXPECT_TRUE(r3dZCompress(in.data(), in.size(), &z, &n));
  std::string out(reinterpret_cast<char*>(z), n);
  delete[] z;
  return out;
}

// The archive fixture gives these tests a current directory of their own and a log that goes to
// stdout, where the capture calls can read it.
class FSCompress : public mt::ArchiveTest {};

}  // namespace

TEST_F(FSCompress, Crc32MatchesKnownVectorsAndZlib) {
  EXPECT_EQ(r3dCRC32("", 0), 0u);
  // 0xCBF43926 is the standard check value of CRC-32 for these nine digits.
  EXPECT_EQ(r3dCRC32("123456789", 9), 0xCBF43926u);
  const char fox[] = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(r3dCRC32(fox, sizeof(fox) - 1), 0x414FA339u);

  // The fixed seed gives the same bytes on every run, so a failing length can be repeated.
  std::mt19937 rng(7);
  std::string big(1 << 20, '\0');
  for (char& c : big) c = static_cast<char>(rng());
  // Lengths 1, 3 and 4097 are no multiple of a word, so leftover bytes at the end are covered as
  // well as the full 1 MiB.
  for (size_t len : {size_t{1}, size_t{3}, size_t{4097}, big.size()}) {
    uLong expected = crc32(0L, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(len));
    EXPECT_EQ(r3dCRC32(big.data(), len), static_cast<uint32_t>(expected)) << len;
  }
}

TEST_F(FSCompress, FileCrcOfRealFilesAndMissingOnes) {
  // Both start at 1, so the zeros expected for the empty file must really have been written.
  uint32_t crc = 1;
  uint64_t size = 1;
  mt::WriteFile(Path("empty"), "");
  ASSERT_TRUE(r3dGetFileCRC32("empty", &crc, &size));
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(size, 0u);

  mt::WriteFile(Path("nine"), "123456789");
  // The size pointer may be null when only the checksum is wanted.
  ASSERT_TRUE(r3dGetFileCRC32(Path("nine").c_str(), &crc, nullptr));
  EXPECT_EQ(crc, 0xCBF43926u);

  testing::internal::CaptureStdout();
  EXPECT_FALSE(r3dGetFileCRC32("missing", &crc, &size));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no log line
}

TEST_F(FSCompress, CompressRoundTripsIncludingEmptyInput) {
  for (const std::string& in : {std::string(), Text(1, 100000), std::string("x")}) {
    std::string z = Deflate(in);
    ASSERT_GE(z.size(), 2u);
    // The low four bits of the first zlib header byte name the method, and 8 is deflate.
    EXPECT_EQ(static_cast<uint8_t>(z[0]) & 0x0F, 8) << "zlib wrapper, deflate";
    // The extra byte keeps the buffer from being empty for the empty input; the capacity passed on
    // is still the exact size.
    std::string back(in.size() + 1, '\0');
    // Starts at a wrong value, so the empty input must set it to 0.
    size_t n = 99;
    ASSERT_TRUE(r3dZDecompress(z.data(), z.size(), in.size(), back.data(), &n));
    EXPECT_EQ(n, in.size());
    EXPECT_EQ(back.substr(0, n), in);
  }
}

TEST_F(FSCompress, ParallelCompressIsOneLevel9StreamPrimedAcrossParts) {
  // A random 16 KiB run repeated: a part that is not primed with the bytes
  // before it must store its first run again, so priming shows in the size.
  std::mt19937 gen(5);
  // 16 KiB lies within deflate's 32 KiB window, so a repeat can be coded as matches to the run
  // before it, while the random bytes themselves hardly shrink.
  std::string run(16 << 10, '\0');
  for (char& c : run) c = static_cast<char>(gen());
  std::string big;
  while (big.size() < (4u << 20)) big += run;
  // The sizes are 3 MiB, one byte more for an uneven end, and 4 MiB.
  for (size_t size : {size_t{3} << 20, (size_t{3} << 20) + 1, big.size()}) {
    const std::string in = big.substr(0, size);
    uint8_t* z = nullptr;
    size_t n = 0;
    ASSERT_TRUE(r3dZCompressParallel(in.data(), in.size(), &z, &n));
    std::string packed(reinterpret_cast<char*>(z), n);
    delete[] z;
    // Packs the same input again: how the parallel work happens to be timed must not show in the
    // stream.
    ASSERT_TRUE(r3dZCompressParallel(in.data(), in.size(), &z, &n));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(z), n), packed) << "the same bytes every time";
    delete[] z;
    EXPECT_EQ(static_cast<uint8_t>(packed[0]), 0x78);
    EXPECT_EQ(static_cast<uint8_t>(packed[1]), 0xDA) << "level 9 in the zlib header";
    // Unprimed, each further part would cost another 16 KiB of literals.
    EXPECT_LT(packed.size(), Deflate(in).size() + (8u << 10));

    std::string back(in.size(), '\0');
    // Goes in as the room available and comes out as the number of bytes written.
    uLongf got = back.size();
    // zlib's own reader comes first, so a mistake shared by our two directions cannot hide. It
    // also checks the Adler-32 at the end, which has to cover all the parts together.
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &got,
                         reinterpret_cast<const Bytef*>(packed.data()), packed.size()),
              Z_OK);
    EXPECT_EQ(got, in.size());
    // Compared as a bool, so a mismatch does not print megabytes of data.
    EXPECT_TRUE(back == in);
    size_t out = 0;
    ASSERT_TRUE(r3dZDecompress(packed.data(), packed.size(), in.size(), back.data(), &out));
    EXPECT_EQ(out, in.size());
  }
  // Up to two parts it is the single stream itself.
  const std::string small = big.substr(0, 2u << 20);
  uint8_t* z = nullptr;
  size_t n = 0;
  ASSERT_TRUE(r3dZCompressParallel(small.data(), small.size(), &z, &n));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(z), n), Deflate(small));
  delete[] z;
}

TEST_F(FSCompress, TruncatedStreamLogsErrorCountersAndMemoryProbe) {
  std::string z = Deflate(Text(2, 5000));
  std::string out(5000, '\0');
  size_t n = 0;
  testing::internal::CaptureStdout();
  // Half the stream is used up with output room to spare, so inflate can neither go on nor finish,
  // which zlib reports as a buffer error.
  EXPECT_FALSE(r3dZDecompress(z.data(), z.size() / 2, out.size(), out.data(), &n));
  std::string log = testing::internal::GetCapturedStdout();
  const int half = static_cast<int>(z.size() / 2);
  EXPECT_THAT(log, HasSubstr("ZLIB: Error -5 inflating\n"));  // Z_BUF_ERROR
  // source length, capacity, input left (0: all consumed), consumed, room left, produced
  EXPECT_THAT(log, HasSubstr(std::to_string(half) + " 5000 0 " + std::to_string(half) + " "));
  // The log has to end with a line of two hex numbers; only their form is checked, not their
  // values.
  EXPECT_THAT(log, MatchesRegex("(.|\n)*\n0x[0-9a-f]+ 0x[0-9a-f]+\n$"));
}

namespace {
// What zlib's own one-call inflate makes of a stream: the verdict and the
// bytes, the behaviour the archive has always had.
struct Verdict {
  bool ok;
  std::string out;
  // Compares both the verdict and the bytes.
  bool operator==(const Verdict&) const = default;
};
Verdict ZlibVerdict(const std::string& z, size_t capacity) {
  // Zeroed fields make zlib use its default allocator.
  z_stream zs{};
  // 15 window bits allow windows up to 32 KiB and expect the zlib wrapper, not raw deflate.
  EXPECT_EQ(inflateInit2(&zs, 15), Z_OK);
  std::string out(capacity, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
  zs.avail_in = static_cast<uInt>(z.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(capacity);
  // The whole input and output are offered in one call, so any result but the end of the stream
  // counts as refused, including output room that runs out.
  const bool ok = inflate(&zs, Z_FINISH) == Z_STREAM_END;
  out.resize(zs.total_out);
  inflateEnd(&zs);
  // The bytes of a refused stream are dropped here and in OursVerdict, so the two need not agree
  // on how much came out before the error.
  return {ok, ok ? out : ""};
}
Verdict OursVerdict(const std::string& z, size_t capacity) {
  std::string out(capacity, '\0');
  size_t n = 0;
  const bool ok = r3dZDecompress(z.data(), z.size(), capacity, out.data(), &n);
  return {ok, ok ? out.substr(0, n) : ""};
}
}  // namespace

// Every stream, valid or damaged, gets zlib's verdict and bytes; a refused one
// is logged with zlib's error code.
TEST_F(FSCompress, InflateAgreesWithZlibOnDamagedStreams) {
  // Letters from a small set and then 300 equal bytes: the run is longer than the 258 bytes one
  // deflate match can cover, so the stream holds repeated matches as well as the text.
  const std::string file = Text(4, 2000) + std::string(300, 'z');
  const std::string z = Deflate(file);
  // Gives a copy of the stream with byte `at` XORed with `x`; a nonzero `x` is sure to change it.
  auto with = [&](size_t at, uint8_t x) {
    std::string d = z;
    d[at] = static_cast<char>(d[at] ^ x);
    return d;
  };
  // The zlib wrapper is two header bytes in front and four Adler-32 bytes behind, which is why the
  // raw row takes size - 6 bytes from offset 2. Bytes after the trailer are left unread, so that
  // row is valid.
  struct Case {
    const char* what;
    std::string stream;
    size_t capacity;
    bool ok;
  } cases[] = {
      {"valid", z, file.size(), true},
      {"valid, room to spare", z, file.size() + 100, true},
      {"one byte short of room", z, file.size() - 1, false},
      {"Adler-32 damaged", with(z.size() - 1, 0x01), file.size(), false},
      {"Adler-32 missing", z.substr(0, z.size() - 4), file.size(), false},
      {"header check damaged", with(1, 0x01), file.size(), false},
      {"preset dictionary flag",
       [&] {  // FDICT set, check bits mended
         std::string d = z;
         uint8_t flg = static_cast<uint8_t>((d[1] | 0x20) & 0xE0);
         // The two header bytes, read as a big-endian number, must divide by 31. For a header 78
         // DA the flag byte is 0xE0 by now; 0x78E0 leaves 6, so 25 is added and 0x78F9 = 31 * 999.
         // The outer % 31 adds nothing when the number already divides. With the check mended,
         // only the dictionary flag is left to refuse.
         flg = static_cast<uint8_t>(flg + (31 - ((static_cast<uint8_t>(d[0]) << 8) + flg) % 31) % 31);
         d[1] = static_cast<char>(flg);
         return d;
       }(),
       file.size(), false},
      {"window larger than 32 KiB",
       [&] {
         std::string d = z;
         d[0] = static_cast<char>(0x88);  // CINFO 8, check bits mended below
         uint8_t flg = static_cast<uint8_t>(d[1]) & 0xE0;
         // Mended in the same way, so that the window size and not the header check is what gets
         // refused.
         flg = static_cast<uint8_t>(flg + (31 - ((0x88 << 8) + flg) % 31) % 31);
         d[1] = static_cast<char>(flg);
         return d;
       }(),
       file.size(), false},
      {"raw deflate without the wrapper", z.substr(2, z.size() - 6), file.size(), false},
      {"bytes after the stream", z + "trailing", file.size(), true},
      {"empty input", "", file.size(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    const Verdict ours = OursVerdict(c.stream, c.capacity);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ours, ZlibVerdict(c.stream, c.capacity));
    // The expected verdict is stated as well, so a row fails if its stream is not damaged in the
    // way it claims.
    EXPECT_EQ(ours.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(ours.out, file);
    }
    // The error line must be there for a refused stream and absent for an accepted one.
    EXPECT_EQ(log.find("ZLIB: Error ") != std::string::npos, !c.ok) << log;
  }

  // Every byte of the stream damaged in turn, three ways.
  for (size_t at = 0; at < z.size(); ++at) {
    // Flips the lowest bit, the highest bit and all bits. The demand is only to agree with zlib,
    // not that each damage is refused.
    for (uint8_t x : {0x01, 0x80, 0xFF}) {
      const std::string d = with(at, x);
      // Captured and thrown away, to keep thousands of error lines out of the test's output.
      testing::internal::CaptureStdout();
      const Verdict ours = OursVerdict(d, file.size());
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(ours, ZlibVerdict(d, file.size())) << "byte " << at << " ^ " << int{x};
    }
  }
}

// Decompress rules, one row per case; `fatal` rows are run again with
// errorsAreFatal_ set and must end the process.
TEST_F(FSCompress, DecompressCases) {
  const std::string file = Text(3, 3000);
  const std::string z = Deflate(file);
  // The next two are sound streams of the wrong length, 3004 and 2999 bytes against the 3000 asked
  // for, so the size check has to catch them and not inflate's own checks.
  const std::string zLonger = Deflate(file + "more");
  const std::string zShorter = Deflate(file.substr(0, 2999));
  // In the rows, `size` is the unpacked size asked for. With size 0 the call succeeds whatever the
  // method or the stored bytes, while a stored block must hold at least the size asked for.
  struct Case {
    const char* what;
    int method;
    std::string stored;
    uint32_t size;
    bool ok;
  } cases[] = {
      {"size 0, unset method", 0, "junk", 0, true},
      {"size 0, unknown method", 9, "", 0, true},
      {"stored, exact", FS_METHOD_STORED, file, 3000, true},
      {"stored, shorter than the file", FS_METHOD_STORED, file.substr(0, 100), 3000, false},
      {"zlib, exact", FS_METHOD_ZLIB, z, 3000, true},
      {"zlib, inflates to more", FS_METHOD_ZLIB, zLonger, 3000, false},
      {"zlib, ends early", FS_METHOD_ZLIB, zShorter, 3000, false},
      {"zlib, truncated", FS_METHOD_ZLIB, z.substr(0, z.size() - 3), 3000, false},
      {"zlib, not a stream", FS_METHOD_ZLIB, file, 3000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 16 extra bytes are a guard area; the first of them must still be 0xEE afterwards, also
    // when the call fails.
    std::vector<uint8_t> out(c.size + 16, 0xEE);
    // Starts at a value no row expects, so a success must set it, to 0 in the size 0 rows.
    uint32_t outSize = 12345;
    r3dFSDecompressor d;
    EXPECT_FALSE(d.errorsAreFatal_);
    bool ok = d.Decompress("f", c.method, c.stored.data(), static_cast<uint32_t>(c.stored.size()), c.size,
                           out.data(), &outSize);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(outSize, c.size);
      EXPECT_EQ(std::string(out.begin(), out.begin() + c.size), c.size ? file : "");
    }
    // Never a byte beyond the stored bytes or the capacity.
    EXPECT_EQ(out[c.size], 0xEE);
    if (!c.ok) {
      d.errorsAreFatal_ = true;
      // EXPECT_DEATH runs the call in a child process, so the test goes on with the next row.
      // Either message will do, since the rows fail at different points: while unpacking or at the
      // size comparison.
      EXPECT_DEATH(d.Decompress("f", c.method, c.stored.data(), static_cast<uint32_t>(c.stored.size()),
                                c.size, out.data(), &outSize),
                   "Decompress failed|decompress size mismatch 3000 vs");
    }
  }
}

TEST_F(FSCompress, UnknownMethodAndMissingBufferAreAlwaysFatal) {
  // errorsAreFatal_ stays at its default of false, and both calls must end the process all the
  // same.
  r3dFSDecompressor d;
  uint8_t out[8];
  uint32_t n = 0;
  // The size is 4 here; with size 0 an unknown method is accepted, as the table above shows. The
  // plain dot in the pattern matches the backslash of the name.
  EXPECT_DEATH(d.Decompress("data\\x.bin", 3, "abcd", 4, 4, out, &n),
               "invalid compression method 3 for data.x\\.bin");
  EXPECT_DEATH(d.Decompress("x", FS_METHOD_STORED, "abcd", 4, 4, nullptr, &n),
               "out_data must be initialized before");
}
