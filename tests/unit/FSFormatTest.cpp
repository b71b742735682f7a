// The file list format, the name index and the build version.
#include "ArchiveFixture.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <cstring>

using ::testing::HasSubstr;

namespace {

// Adds nothing to the base fixture; it only gives these tests their own suite name.
class FSFormat : public mt::ArchiveTest {};

// Writes v low byte first into four bytes that must already exist in s, since nothing here grows
// the string: 0x61234567 becomes 67 45 23 61.
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A list image with a raw (uncompressed) table.
std::string RawList(const std::vector<r3dFileEntry>& entries, uint32_t version = 0x61234567) {
  // The 24-byte header has the magic at 0, format version at 4, build version at 8, entry count at
  // 12, stored table size at 16 and table CRC at 20. The last two stay zero here: size 0 marks the
  // table as raw, and such a table loads without a CRC.
  std::string s(24, '\0');
  std::memcpy(s.data(), "arfl", 4);
  Put32(s, 4, 1);
  Put32(s, 8, version);
  Put32(s, 12, static_cast<uint32_t>(entries.size()));
  for (const r3dFileEntry& fe : entries) s.append(reinterpret_cast<const char*>(&fe), sizeof(fe));
  return s;
}

// The defaults describe a valid stored block, whose size and csize must be equal. With its 4-byte
// marker it covers bytes 0 to 14 of volume 0, so tests that add a second entry to the same volume
// give it a later offset.
r3dFileEntry Entry(const char* name, uint8_t volume = 0, uint32_t offset = 0, uint32_t csize = 10) {
  r3dFileEntry fe(name);
  fe.method = FS_METHOD_STORED;
  fe.volume = volume;
  fe.offset = offset;
  fe.size = fe.csize = csize;
  return fe;
}

struct Loaded {
  bool ok;
  std::string log;
};

// "L" is only the name the loader puts in its messages. The capture has to end before the return,
// because the next Load starts a new one.
Loaded Load(r3dFileSystem& fs, const std::string& image) {
  testing::internal::CaptureStdout();
  bool ok = fs.LoadFileList(image.data(), image.size(), "L");
  return {ok, testing::internal::GetCapturedStdout()};
}

}  // namespace

TEST_F(FSFormat, EntryLayoutAndNewState) {
  r3dFileEntry fe("data\\a.txt");
  EXPECT_STREQ(fe.name, "data\\a.txt");
  EXPECT_EQ(fe.method, 0);
  EXPECT_EQ(fe.volume, 0xFF);
  // The offset field starts at byte 262, which is not a multiple of four. The braces copy it into
  // a temporary, because EXPECT_EQ takes references and a packed field cannot be bound to one.
  EXPECT_EQ(uint32_t{fe.offset}, 0xFFFFFFFFu);
  EXPECT_EQ(uint32_t{fe.size}, 0xFFFFFFFFu);
  EXPECT_EQ(uint32_t{fe.csize}, 0xFFFFFFFFu);
  // One set bit in any of the six fields makes the OR nonzero, so a single check covers them all.
  EXPECT_EQ(fe.crc32 | fe.flags | fe.reserved0 | fe.reserved1 | fe.reserved2 | fe.reserved3, 0u);
  EXPECT_FALSE(fe.IsValid());
  fe = Entry("a");
  EXPECT_TRUE(fe.IsValid());
  // Volume and offset are still set here: one unset field is enough to make the entry invalid.
  fe.csize = R3D_FS_NOT_SET;
  EXPECT_FALSE(fe.IsValid());
  // Little-endian fields at their offsets.
  fe = Entry("n", 3, 0x11223344, 7);
  // Entries go into the list as raw memory, so the struct's layout is the file format. Volume is
  // byte 261 and offset bytes 262 to 265, with 0x11223344 stored as 44 33 22 11.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&fe);
  EXPECT_EQ(b[261], 3);
  EXPECT_EQ(b[262], 0x44);
  EXPECT_EQ(b[265], 0x11);
}

// Enough entries for a table of several MiB: it is deflated in parts, and a
// load gives its pages back while it copies the entries out.
TEST_F(FSFormat, WrittenListReadsBackWithEveryByte) {
  // 12000 entries of 296 bytes make 3,552,000 bytes, about 3.4 MiB of raw table.
  const int n = 12000;
  r3dFileSystem fs;
  std::strcpy(fs.baseName_, "VQ");
  fs.buildVersion_ = r3dPackBuildVersion(2016, 7, 15, 19, 28);
  for (int i = 0; i < n; ++i) {
    std::string name = "dir" + std::to_string(i % 7) + "\\file" + std::to_string(i) + ".dat";
    // The next statement overwrites the whole entry, name included, so it must be built with the
    // same name that was registered here.
    r3dFileEntry* fe = fs.AddFileEntry(name.c_str());
    *fe = Entry(name.c_str(), static_cast<uint8_t>(i % 3), static_cast<uint32_t>(i * 100), 50);
    // The remaining fields get nonzero or varying values, so a field lost or swapped on the way to
    // disk shows up in the memcmp below.
    fe->crc32 = 0xDEAD0000u + i;
    fe->flags = i % 2 ? uint32_t{FE_EXTRACTED} : 0u;
    fe->reserved0 = 0xA5A5;
    fe->reserved1 = 1u + i;
    fe->reserved2 = 2u;
    fe->reserved3 = 0xFFFFFFFFu;
  }
  ASSERT_TRUE(fs.SaveFileList());
  // The list is written beside the old one and renamed into place, so a successful save leaves no
  // temporary file.
  EXPECT_FALSE(mt::FileExists(Path("VQ_00.bin.tmp")));
  std::string image = mt::ReadFile(Path("VQ_00.bin"));
  // Guards the reads of header bytes 16 to 23 further down.
  ASSERT_GT(image.size(), 24u);
  EXPECT_EQ(image.substr(0, 4), "arfl");

  r3dFileSystem back;
  // No block was ever stored, so there are no volume files: opening has to succeed on the list
  // alone.
  ASSERT_TRUE(back.OpenArchive("VQ"));
  EXPECT_EQ(back.buildVersion_, fs.buildVersion_);
  // Must stop the test on a mismatch, since the loop below compares entries by position.
  ASSERT_EQ(back.GetNumFiles(), n);
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(std::memcmp(back.GetFileEntry(i), fs.GetFileEntry(i), sizeof(r3dFileEntry)), 0) << i;
  // Look-ups ignore case and accept forward slashes. Entry 10 is in dir3 because 10 % 7 is 3.
  EXPECT_EQ(back.FindFile("DIR3/FILE10.DAT"), back.GetFileEntry(10));
  // Volume sizes come from the entries: the last block of volume 0 is i = n - 3.
  EXPECT_EQ(back.volumeUsed_[0], (n - 3u) * 100 + 50 + 4);

  // The header: compressed table, and its CRC over the raw entries.
  const uint32_t stored = static_cast<uint8_t>(image[16]) | static_cast<uint8_t>(image[17]) << 8 |
                          static_cast<uint8_t>(image[18]) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(image[19])) << 24;
  // The stored size counts the deflated bytes only, and nothing may follow them in the file.
  EXPECT_EQ(stored + 24, image.size());
  std::string table;
  for (int i = 0; i < n; ++i)
    table.append(reinterpret_cast<const char*>(fs.GetFileEntry(i)), sizeof(r3dFileEntry));
  uint32_t crc = 0;
  std::memcpy(&crc, image.data() + 20, 4);
  EXPECT_EQ(crc, r3dCRC32(table.data(), table.size()));
}

// Starts from one image that loads and spoils it in one respect per case, so the expected message
// shows which check refused it.
TEST_F(FSFormat, RawTablesAndShortImages) {
  std::vector<r3dFileEntry> two = {Entry("a"), Entry("b", 0, 20)};
  std::string exact = RawList(two);
  // 24 + 2 * 296 is 616 bytes. The cuts below depend on it: 615 bytes lose the end of the table,
  // 23 the end of the header.
  ASSERT_EQ(exact.size(), 24u + 2 * 296);

  r3dFileSystem ok;
  Loaded l = Load(ok, exact);
  EXPECT_TRUE(l.ok);
  EXPECT_EQ(ok.GetNumFiles(), 2);
  EXPECT_THAT(l.log, HasSubstr("r3dFS: version:"));
  EXPECT_THAT(l.log, HasSubstr(", 2 files\n"));

  struct Case {
    const char* what;
    std::string image;
    const char* line;  // null: loads
    int files;
  } cases[] = {
      {"one byte short", exact.substr(0, exact.size() - 1), "r3dFS: file list file L EOF#2\n", 0},
      {"23 bytes", exact.substr(0, 23), "r3dFS: file list file L EOF#1\n", 0},
      {"7 bytes", exact.substr(0, 7), "r3dFS: file list file L EOF#1\n", 0},
      {"block magic", "arfd" + exact.substr(4), "r3dFS: file list file L is corrupt\n", 0},
      {"3 bytes", "arf", "r3dFS: file list file L EOF#1\n", 0},
      {"5 bytes, wrong magic", "arfd\1", "r3dFS: file list file L is corrupt\n", 0},
      {"version 2",
       [&] {
         std::string s = exact;
         Put32(s, 4, 2);
         return s;
       }(),
       "r3dFS: file list file L have unsupported version 2\n", 0},
      {"negative count",
       [&] {
         std::string s = exact;
         // Read as a signed number this count is -2.
         Put32(s, 12, 0xFFFFFFFE);
         return s;
       }(),
       "r3dFS: file list file L is corrupt\n", 0},
      {"table beyond 32 bits",
       [&] {
         std::string s = exact;
         // 16,777,216 entries of 296 bytes need 4,966,055,936 bytes. Cut to 32 bits that would be
         // 671,088,640, so the product must not be computed in 32 bits and then believed.
         Put32(s, 12, 0x01000000);
         return s;
       }(),
       "r3dFS: file list file L is corrupt\n", 0},
      {"more entries than any build",
       [&] {
         std::string s = exact;
         // The image holds two entries, yet the message expected is "corrupt" and not EOF#2: the
         // count has to be checked before the length.
         Put32(s, 12, R3D_FS_MAX_LIST_ENTRIES + 1);
         return s;
       }(),
       "r3dFS: file list file L is corrupt\n", 0},
      {"a compressed table claiming more entries than any build",
       [&] {
         std::string s = exact.substr(0, 24);
         Put32(s, 12, R3D_FS_MAX_LIST_ENTRIES + 1);
         // The declared size matches the bytes appended, so the image is not cut short and only
         // the count is wrong.
         Put32(s, 16, 400000);
         return s + std::string(400000, 'z');
       }(),
       "r3dFS: file list file L is corrupt\n", 0},
      {"table that does not inflate",
       [&] {
         std::string s = exact.substr(0, 24);
         Put32(s, 12, 2);
         // Two entries are 592 raw bytes, which 40 deflated bytes could hold, so the size checks
         // pass and the failure comes from inflating.
         Put32(s, 16, 40);
         return s + std::string(40, 'z');
       }(),
       "r3dFS: file list file L does not decompress\n", 0},
      {"two names equal ignoring case", RawList({Entry("Data\\Map.bin"), Entry("data\\MAP.bin", 0, 20)}),
       "r3dFS: file list file L names data\\MAP.bin twice\n", 0},
      {"table its stored bytes cannot hold",
       [&] {
         std::string s = exact;
         // 1,048,576 entries need 310,378,496 bytes, while deflate expands at most about 1032 to
         // 1, so 8 stored bytes give some 8 KB. The claim is refused without trying to inflate.
         Put32(s, 12, 0x00100000);
         Put32(s, 16, 8);
         return s;
       }(),
       "r3dFS: file list file L is corrupt\n", 0},
      {"24 bytes, no entries", RawList({}), nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r3dFileSystem fs;
    Loaded r = Load(fs, c.image);
    EXPECT_EQ(r.ok, c.line == nullptr);
    EXPECT_THAT(r.log, HasSubstr(c.line ? c.line : ", 0 files\n"));
    EXPECT_EQ(fs.GetNumFiles(), c.files);
    // A refused list leaves the object usable.
    if (c.line) {
      EXPECT_TRUE(Load(fs, exact).ok);
    }
  }
}

TEST_F(FSFormat, EntriesNoArchiveCanHoldAreRefused) {
  r3dFileEntry unterminated = Entry("x");
  // Fills the whole array and leaves no terminator, so a loader that treated the name as a C
  // string would read on into the next fields.
  std::memset(unterminated.name, 'x', sizeof(unterminated.name));
  std::string longName(256, 'n');
  struct Case {
    const char* what;
    r3dFileEntry fe;
  } cases[] = {
      {"empty name", Entry("")},
      {"unterminated name", unterminated},
      {"name over 255 characters", Entry(longName.c_str())},
      {"name above its folder", Entry("..\\evil.exe")},
      {"name not in normal form", Entry("dir/file")},
      {"volume 64", Entry("a", 64)},
      {"block ending at the limit", Entry("a", 0, 0x40000000 - 14, 10)},
      {"unset offset with a volume", Entry("a", 1, R3D_FS_NOT_SET, 10)},
      {"no method with a block",
       [] {
         // Size and csize are both 0, which a stored empty file may have, so the missing method is
         // the only thing wrong.
         r3dFileEntry fe = Entry("a", 0, 0, 0);
         fe.method = 0;
         return fe;
       }()},
      {"unknown method",
       [] {
         r3dFileEntry fe = Entry("a");
         fe.method = 3;
         return fe;
       }()},
      {"unknown method without a block",
       [] {
         // The method is checked even when the other fields are unset and there is no block to
         // read.
         r3dFileEntry fe("later");
         fe.method = 0xFF;
         return fe;
       }()},
      {"unset size",
       [] {
         r3dFileEntry fe = Entry("a");
         fe.size = R3D_FS_NOT_SET;
         return fe;
       }()},
      {"stored bytes shorter than the file",
       [] {
         r3dFileEntry fe = Entry("a");
         // A stored block is the file's own bytes, so size 11 cannot match csize 10.
         fe.size = 11;
         return fe;
       }()},
      {"more than zlib can unpack",
       [] {
         r3dFileEntry fe = Entry("a");
         fe.method = FS_METHOD_ZLIB;
         // For 10 packed bytes the limit is 10 * 1032 + 1024 = 11344. This is 11345, one too many;
         // the accepted entry below sits exactly on the limit.
         fe.size = 10 * 1032 + 1025;
         return fe;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r3dFileSystem fs;
    // The good entry comes first, so a loader that kept what it had read before the bad one would
    // fail the count of 0.
    Loaded r = Load(fs, RawList({Entry("good"), c.fe}));
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.log, HasSubstr("r3dFS: file list file L is corrupt\n"));
    EXPECT_EQ(fs.GetNumFiles(), 0);
  }
  // The largest block that fits, an entry without a block, an empty file
  // and zlib at its limit are fine.
  r3dFileEntry noBlock("later");
  r3dFileEntry empty = Entry("empty", 0, 40, 0);
  r3dFileEntry packed = Entry("packed", 0, 60, 10);
  packed.method = FS_METHOD_ZLIB;
  packed.size = 10 * 1032 + 1024;
  r3dFileSystem fs;
  // The block ends at 0x40000000 - 15 + 10 + 4 = 0x3FFFFFFF, one below the limit; the refused case
  // above ended exactly on it. Volume 63 is likewise the last one allowed.
  EXPECT_TRUE(Load(fs, RawList({Entry("a", 63, 0x40000000 - 15, 10), noBlock, empty, packed})).ok);
}

TEST_F(FSFormat, NameHashMatchesIndependentValues) {
  // Values worked out separately from the definition (FNV-style over
  // c | 0x20 with signed-byte widening, then a final round with 0x2A).
  struct Case {
    const char* key;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"a", 0x05249472u},
      {"data\\textures\\stone.dds", 0x5CF8E50Du},
      {"morvane.exe", 0x8F2F0473u},
      {"\xE9t\xE9.txt", 0xEAADB875u},
      {"\xFF", 0xDE87106Cu},
  };
  // The keys with bytes above 0x7F pin the signed widening: 0xFF has to enter the hash as -1, not
  // 255.
  for (const Case& c : cases) EXPECT_EQ(r3dFSNameHash(c.key), c.hash) << c.key;

  // Room for 255 characters and the terminator. The calls pass no size, so a longer name must be
  // cut to fit: 300 letters become 255.
  char key[256];
  r3dFSMakeKey("Data\\ABC\xC9.Txt", key);
  EXPECT_STREQ(key, "data\\abc\xC9.txt");  // ASCII letters only
  std::string longName(300, 'Q');
  r3dFSMakeKey(longName.c_str(), key);
  EXPECT_EQ(std::string(key), std::string(255, 'q'));
}

TEST_F(FSFormat, NameIndexChainsAndCounts) {
  r3dFSNamesHash index;
  r3dFileEntry a("a"), b("b");
  // Keys that share a bucket: search until two collide.
  std::string k1 = "k0", k2;
  // Equal low ten bits put both keys in the same bucket of a 1024-slot table. About one key in
  // 1024 matches, so the search is short.
  for (int i = 1; k2.empty(); ++i) {
    std::string k = "k" + std::to_string(i);
    if ((r3dFSNameHash(k.c_str()) & 1023) == (r3dFSNameHash(k1.c_str()) & 1023)) k2 = k;
  }
  EXPECT_TRUE(index.IsEmpty());
  EXPECT_TRUE(index.Insert(k1.c_str(), &a));
  EXPECT_TRUE(index.Insert(k2.c_str(), &b));
  // A duplicate key is refused and the first value stays: the look-up below still gives a, not b.
  EXPECT_FALSE(index.Insert(k1.c_str(), &b));
  EXPECT_EQ(index.Count(), 2);
  EXPECT_EQ(index.Find(k1.c_str()), &a);
  EXPECT_EQ(index.Find(k2.c_str()), &b);
  EXPECT_TRUE(index.Remove(k1.c_str()));
  EXPECT_FALSE(index.Remove(k1.c_str()));
  EXPECT_EQ(index.Find(k1.c_str()), nullptr);
  // k2 was placed after colliding with k1, so removing k1 must not cut the path that leads to it.
  EXPECT_EQ(index.Find(k2.c_str()), &b);
  EXPECT_EQ(index.Count(), 1);
}

// Keys whose probes run past the table's end and around: removing any of
// them leaves the others where a look-up finds them.
TEST_F(FSFormat, NameIndexRemovalKeepsKeysThatWrappedAround) {
  std::vector<std::string> last;  // keys whose home is the table's last slot
  for (int i = 0; last.size() < 4; ++i) {
    std::string k = "w" + std::to_string(i);
    if ((r3dFSNameHash(k.c_str()) & (r3dFSNamesHash::kFirstBuckets - 1)) == r3dFSNamesHash::kFirstBuckets - 1)
      last.push_back(k);
  }
  std::string first;  // a key whose home is slot 0, where a wrapped key lands
  for (int i = 0; first.empty(); ++i) {
    std::string k = "z" + std::to_string(i);
    if ((r3dFSNameHash(k.c_str()) & (r3dFSNamesHash::kFirstBuckets - 1)) == 0) first = k;
  }
  std::vector<std::string> keys = last;
  // Going in second, this key takes slot 0 right after the first key takes the last slot; the
  // other three wrap past it to slots 1, 2 and 3. Removing the first key must keep those three
  // reachable without moving this one in front of its home.
  keys.insert(keys.begin() + 1, first);
  // Each round builds a new index, so a removal is tried at every position of the same layout.
  for (size_t gone = 0; gone < keys.size(); ++gone) {
    r3dFSNamesHash index;
    std::vector<r3dFileEntry> entries(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(index.Insert(keys[i].c_str(), &entries[i]));
    ASSERT_TRUE(index.Remove(keys[gone].c_str()));
    for (size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(index.Find(keys[i].c_str()), i == gone ? nullptr : &entries[i])
          << keys[i] << " after " << keys[gone];
    EXPECT_EQ(index.Count(), static_cast<int>(keys.size()) - 1);
  }
}

// Past a few keys per bucket the index widens; every key must still be found
// where its hash now leads, through removals and after a clear.
TEST_F(FSFormat, NameIndexGrowsWithTheCountAndLosesNoKey) {
  r3dFSNamesHash index;
  const int n = 20000;
  // Sized once and never resized, because the index holds pointers to its elements.
  std::vector<r3dFileEntry> entries(n);
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back("data\\d" + std::to_string(i % 97) + "\\f" + std::to_string(i));
  // Index 7 is odd, so this key survives the removal of the even ones and is looked up again
  // afterwards.
  keys[7] = std::string(R3D_FS_MAX_KEY, 'x');  // the longest key a look-up makes
  for (int i = 0; i < n; ++i) ASSERT_TRUE(index.Insert(keys[i].c_str(), &entries[i])) << keys[i];
  EXPECT_GT(index.BucketCount(), r3dFSNamesHash::kFirstBuckets);
  EXPECT_EQ(index.Count(), n);
  for (int i = 0; i < n; i += 2) ASSERT_TRUE(index.Remove(keys[i].c_str()));
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(index.Find(keys[i].c_str()), i % 2 ? &entries[i] : nullptr) << keys[i];
  // Key 1 was not removed, so it still counts as a duplicate; after the clear the same key goes
  // in.
  EXPECT_FALSE(index.Insert(keys[1].c_str(), &entries[0]));
  index.Clear();
  EXPECT_TRUE(index.IsEmpty());
  EXPECT_EQ(index.Find(keys[1].c_str()), nullptr);
  EXPECT_TRUE(index.Insert(keys[1].c_str(), &entries[1]));
  EXPECT_EQ(index.Find(keys[1].c_str()), &entries[1]);
}

TEST_F(FSFormat, BuildVersionPrintsInTheLastSixteenYears) {
  char buf[64];
  // Four bits of year counted from 2010, four of month, then a byte each for day, hour and minute.
  // July 15, 2016 19:28 packs to 0x670F131C.
  const uint32_t july2016 = (6u << 28) | (7u << 24) | (15u << 16) | (19u << 8) | 28u;
  EXPECT_EQ(r3dPackBuildVersion(2016, 7, 15, 19, 28), july2016);
  // The last argument is the current year. Four bits repeat every 16 years, so the field is read
  // as the matching year among the 16 ending there: with 2026, field 6 means 2016.
  EXPECT_STREQ(FormatBuildVersion(july2016, buf, 2026), "July 15, 2016 19:28");
  // Version 0 is a case of its own: its year prints as 2010, although year field 0 in a nonzero
  // version prints as 2026 below.
  EXPECT_STREQ(FormatBuildVersion(0, buf, 2026), "January 0, 2010 0:00");
  // 2026 wraps to field 0 and 2031 to 5; both print as themselves today.
  EXPECT_EQ(r3dPackBuildVersion(2026, 12, 22, 10, 30) >> 28, 0u);
  EXPECT_STREQ(FormatBuildVersion(r3dPackBuildVersion(2026, 12, 22, 10, 30), buf, 2026),
               "December 22, 2026 10:30");
  // 2031 - 2010 is 21, which leaves 5 in four bits; in the window 2016 to 2031 that is 2031 again,
  // not 2015.
  EXPECT_STREQ(FormatBuildVersion(r3dPackBuildVersion(2031, 1, 2, 3, 4), buf, 2031), "January 2, 2031 3:04");
  EXPECT_STREQ(FormatBuildVersion(r3dPackBuildVersion(2025, 3, 1, 0, 0), buf, 2026), "March 1, 2025 0:00");
  // Month fields outside 1..12 print as January.
  EXPECT_STREQ(FormatBuildVersion((6u << 28) | (13u << 24) | (1u << 16), buf, 2026), "January 1, 2016 0:00");
  // The default window ends at this year.
  EXPECT_STREQ(FormatBuildVersion(july2016, buf), "July 15, 2016 19:28");
}

TEST_F(FSFormat, FileNamesOfListAndVolumes) {
  char name[300];
  r3dFSFormatFileName(name, sizeof(name), "http://h/vq/data/full", 0);
  EXPECT_STREQ(name, "http://h/vq/data/full_00.bin");
  r3dFileSystem fs;
  std::strcpy(fs.baseName_, "VQ");
  // Number 00 is the list, so volume files count from 1 and 64 is the last, belonging to volume
  // 63.
  fs.MakeFileName(64, name, sizeof(name));
  EXPECT_STREQ(name, "VQ_64.bin");
  r3dFileSystem unnamed;
  // The pattern is a regular expression, hence the escaped brackets around the index.
  EXPECT_DEATH(unnamed.MakeFileName(1, name, sizeof(name)), "baseName_\\[0\\] != 0");
}

TEST_F(FSFormat, SavingWithoutEntriesIsFatal) {
  r3dFileSystem fs;
  std::strcpy(fs.baseName_, "VQ");
  EXPECT_DEATH(fs.SaveFileList(), "there is no files");
}

// A save that fails at any step leaves the previous list as it was.
TEST_F(FSFormat, FailedSaveKeepsThePreviousList) {
  r3dFileSystem fs;
  std::strcpy(fs.baseName_, "VQ");
  Store(fs, "first", "one");
  ASSERT_TRUE(fs.SaveFileList());
  const std::string before = mt::ReadFile(Path("VQ_00.bin"));
  // Not yet in the saved list, so each failing save below has a change to write and a partial one
  // would differ from the bytes kept in before.
  Store(fs, "second", "two");

  struct Fault {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*install)();
  } faults[] = {
      {"short write",
       [] {
         r3dFSIO().pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
           errno = ENOSPC;
           return -1;
         };
       }},
      {"failed sync",
       [] {
         r3dFSIO().fsync = [](int) {
           errno = EIO;
           return -1;
         };
       }},
      {"failed rename",
       [] {
         r3dFSIO().rename = [](const char*, const char*) {
           errno = EIO;
           return -1;
         };
       }},
      {"no temporary file",
       [] {
         r3dFSIO().open = [](const char*, int, r3dFileMode) {
           errno = ENOSPC;
           return -1;
         };
       }},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    // The statement runs in a child process, so the installed fault ends with it and needs no
    // reset here. The disk is shared, so the parent can then check what the child left behind.
    EXPECT_DEATH(
        {
          f.install();
          fs.SaveFileList();
        },
        "VQ_00.bin");
    EXPECT_EQ(mt::ReadFile(Path("VQ_00.bin")), before);
    EXPECT_FALSE(mt::FileExists(Path("VQ_00.bin.tmp")));
  }
  // The parent never had a fault installed and still holds the second entry, so this save must
  // succeed and carry it.
  ASSERT_TRUE(fs.SaveFileList());
  r3dFileSystem back;
  ASSERT_TRUE(back.OpenArchive("VQ"));
  EXPECT_EQ(Read(back, "second"), "two");
}
