// The check of a received block against its published entry, without a
// server: every reason, including a length no well-behaved transfer gives.
#include "r3dFSCompress.h"
#include "r3dFileSystem.h"
#include "r3dHttpFS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Builds a block as a server would send it, together with its published entry, damages one or the
// other, and compares the reason the checks give. Make produces the intact pair, a case's function
// spoils it, and Reason or StreamReason turns the verdict into text. The first tests pin the exact
// reasons of the whole-block check. The last one uses that check as the measure for the streaming
// one, so a wrong reason there has to be caught by the earlier tests.
struct Block {
  r3dFileEntry fe{"Data\\f.dat"};
  std::string bytes;  // marker and stored bytes, as received
};

// Builds the entry from the same content as the bytes, so the two agree until a test changes one.
// The size and CRC-32 describe the content before compression, while csize counts the stored bytes
// without the four-byte marker.
Block Make(const std::string& content, int method) {
  Block b;
  std::string stored = content;
  if (method == FS_METHOD_ZLIB) {
    uint8_t* z = nullptr;
    size_t zsize = 0;
    EXPECT_TRUE(r3dZCompress(content.data(), content.size(), &z, &zsize));
    stored.assign(reinterpret_cast<char*>(z), zsize);
    // The compressor hands over an array that the caller must free, which is possible here because
    // the bytes were copied into the string just before.
    delete[] z;
  }
  b.fe.method = static_cast<uint8_t>(method);
  b.fe.volume = 0;
  b.fe.offset = 0;
  b.fe.size = static_cast<uint32_t>(content.size());
  b.fe.csize = static_cast<uint32_t>(stored.size());
  b.fe.crc32 = r3dCRC32(content.data(), content.size());
  b.bytes = "arfd" + stored;
  return b;
}

const char* Check(const Block& b) { return r3dHttpFSCheckBlock(b.bytes.data(), b.bytes.size(), b.fe); }
// A null result means the block passed. It is replaced by a word because a std::string must not be
// built from null, and the tests then compare text rather than pointers.
std::string Reason(const Block& b) {
  const char* why = Check(b);
  return why ? why : "ok";
}

// The lines repeat every 17 entries, so zlib has something to compress, and the text runs to over
// 3000 bytes, so offset 100 used below lies well inside it.
const std::string kText = [] {
  std::string s;
  for (int i = 0; i < 400; ++i) s += "entry " + std::to_string(i % 17) + "\n";
  return s;
}();

}  // namespace

TEST(RemoteBlockCheck, IntactBlocksPass) {
  EXPECT_EQ(Reason(Make(kText, FS_METHOD_ZLIB)), "ok");
  EXPECT_EQ(Reason(Make(kText, FS_METHOD_STORED)), "ok");
  EXPECT_EQ(Reason(Make("", FS_METHOD_STORED)), "ok");
  // An empty file still has a zlib stream with its header and checksum, whereas the stored form
  // above is the marker alone.
  EXPECT_EQ(Reason(Make("", FS_METHOD_ZLIB)), "ok");
}

TEST(RemoteBlockCheck, EachDamageGivesItsReason) {
  struct Case {
    const char* name;
    void (*damage)(Block&);
    const char* reason;
  } cases[] = {
      {"one byte short", [](Block& b) { b.bytes.pop_back(); }, "bad received size"},
      {"one byte more", [](Block& b) { b.bytes += 'x'; }, "bad received size"},
      {"marker only", [](Block& b) { b.bytes.resize(4); }, "bad received size"},
      {"marker", [](Block& b) { b.bytes[3] = 'x'; }, "bad header"},
      {"list marker instead", [](Block& b) { b.bytes.replace(0, 4, "arfl"); }, "bad header"},
      {"stream byte", [](Block& b) { b.bytes[b.bytes.size() / 2] ^= 0x55; }, "decompress failed"},
      {"listed size one more", [](Block& b) { b.fe.size += 1; }, "decompress failed"},
      {"listed size one less", [](Block& b) { b.fe.size -= 1; }, "decompress failed"},
      {"listed size beyond any stream", [](Block& b) { b.fe.size = 0xFFFFFFF0u; }, "decompress failed"},
      {"crc field", [](Block& b) { b.fe.crc32 ^= 0x80000000u; }, "bad crc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh intact block, so damages do not add up.
    Block b = Make(kText, FS_METHOD_ZLIB);
    c.damage(b);
    EXPECT_EQ(Reason(b), c.reason);
  }
  // A stored block is proven by its CRC-32 alone.
  Block stored = Make(kText, FS_METHOD_STORED);
  // Offset 100 is past the marker, and flipping a bit keeps the length, so the size and header
  // checks pass and the CRC-32 has to find it.
  stored.bytes[100] ^= 1;
  EXPECT_EQ(Reason(stored), "bad crc");
  Block longer = Make(kText, FS_METHOD_STORED);
  // A stored block has nothing to decompress, but a listed size that differs from its stored
  // length gets the same reason as a failed stream.
  longer.fe.size += 1;
  EXPECT_EQ(Reason(longer), "decompress failed");
}

namespace {
// The streaming check over a block's stored bytes, fed in pieces of `piece`
// bytes: its reason, or "ok".
std::string StreamReason(r3dFSBlockCheck& check, const Block& b, size_t piece) {
  // Begin must come first for each block, since the checker is reused. It is not given csize, so
  // it learns the stored length only from what is fed.
  check.Begin(b.fe.method, b.fe.size, b.fe.crc32);
  const std::string stored = b.bytes.substr(R3D_FS_BLOCK_HEADER_SIZE);
  bool fed = true;
  // Feeding stops at the first refusal, and Finish is still called to get the reason. The last
  // piece may be shorter: 10 bytes in pieces of 7 go in as 7 and 3. An empty stored block is never
  // fed at all.
  for (size_t at = 0; fed && at < stored.size(); at += piece)
    fed = check.Feed(stored.data() + at, std::min(piece, stored.size() - at));
  const char* why = check.Finish();
  // Bytes refused on the way are never taken at the end.
  if (!fed) EXPECT_NE(why, nullptr);
  return why ? why : "ok";
}
}  // namespace

// The check made as the bytes arrive must judge every block as the whole
// check does, however the bytes are cut, and one checker serves block after
// block whatever the last one was.
TEST(RemoteBlockCheck, TheStreamingCheckGivesTheWholeChecksVerdictInPiecesOfAnySize) {
  // Larger than the check's window, so that output crosses it many times.
  std::string big;
  // The row numbers jump (0, 919, 838) instead of counting up, and the text ends at least 17 bytes
  // past the third full window.
  for (int i = 0; big.size() < 3 * r3dFSBlockCheck::kWindowSize + 17; ++i)
    big += "row " + std::to_string(i * 7919 % 1000) + "\n";
  // Offsets in the damages count from the marker, so bytes 4 and 5 are the zlib header and the
  // last four bytes of the block are the Adler-32.
  struct Case {
    const char* name;
    const std::string* content;
    int method;
    void (*damage)(Block&);
  } cases[] = {
      {"intact zlib", &kText, FS_METHOD_ZLIB, [](Block&) {}},
      {"intact stored", &kText, FS_METHOD_STORED, [](Block&) {}},
      {"intact large zlib", &big, FS_METHOD_ZLIB, [](Block&) {}},
      {"stream byte", &kText, FS_METHOD_ZLIB, [](Block& b) { b.bytes[b.bytes.size() / 2] ^= 0x55; }},
      {"last stream byte", &big, FS_METHOD_ZLIB, [](Block& b) { b.bytes.back() ^= 0x01; }},
      {"first byte of the Adler-32", &big, FS_METHOD_ZLIB,
       [](Block& b) { b.bytes[b.bytes.size() - 4] ^= 0x80; }},
      {"Adler-32 cut off", &kText, FS_METHOD_ZLIB,
       [](Block& b) {
         b.bytes.resize(b.bytes.size() - 2);
         // The entry shrinks with the bytes. Otherwise the whole check would stop at the received
         // size and not reach the cut checksum.
         b.fe.csize -= 2;
       }},
      {"zlib frame's check bits", &big, FS_METHOD_ZLIB, [](Block& b) { b.bytes[5] ^= 0x01; }},
      {"zlib frame's method", &kText, FS_METHOD_ZLIB, [](Block& b) { b.bytes[4] = 0x79; }},
      {"listed size one more", &big, FS_METHOD_ZLIB, [](Block& b) { b.fe.size += 1; }},
      {"listed size one less", &big, FS_METHOD_ZLIB, [](Block& b) { b.fe.size -= 1; }},
      {"listed size beyond any stream", &kText, FS_METHOD_ZLIB, [](Block& b) { b.fe.size = 0xFFFFFFF0u; }},
      {"crc field", &big, FS_METHOD_ZLIB, [](Block& b) { b.fe.crc32 ^= 0x80000000u; }},
      {"stored byte", &kText, FS_METHOD_STORED, [](Block& b) { b.bytes[100] ^= 1; }},
      {"stored listed size one more", &kText, FS_METHOD_STORED, [](Block& b) { b.fe.size += 1; }},
      {"stream cut short", &big, FS_METHOD_ZLIB,
       [](Block& b) {
         b.bytes.resize(b.bytes.size() / 2);
         b.fe.csize = static_cast<uint32_t>(b.bytes.size() - R3D_FS_BLOCK_HEADER_SIZE);
       }},
      {"garbage after the stream's end", &kText, FS_METHOD_ZLIB,
       [](Block& b) {
         b.bytes += "tail";
         b.fe.csize += 4;
       }},
      {"empty zlib file", nullptr, FS_METHOD_ZLIB, [](Block&) {}},
  };
  const std::string empty;
  // One checker serves all cases, so anything left over from a damaged block would spoil the
  // verdict on the next.
  r3dFSBlockCheck check;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block b = Make(c.content ? *c.content : empty, c.method);
    c.damage(b);
    const std::string whole = Reason(b);
    // Pieces of one byte split the stream at every possible place. The block's full length exceeds
    // the stored bytes by the marker, so that size feeds them in a single call.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, b.bytes.size()}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(StreamReason(check, b, piece), whole);
    }
  }
}
