// Archive operations on real files: open, add, replace, remove, place
// blocks, read them back, extract, and the volume handles.
#include "ArchiveFixture.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <cstring>

using ::testing::HasSubstr;

namespace {

class FSOperations : public mt::ArchiveTest {};

}  // namespace

TEST_F(FSOperations, OpeningWithoutAListLogsAndLeavesTheObjectUsable) {
  r3dFileSystem fs;
  // The failed open reports on stdout and returns false instead of ending the process, so the
  // output has to be captured before the call.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(fs.OpenArchive("VQ"));
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("r3dFS: there is no volume file VQ_00.bin\n"));
  EXPECT_EQ(fs.GetNumFiles(), 0);

  {
    // Another object creates the archive while fs still exists. The later open on fs can succeed
    // only if the failed one left nothing behind that counts as opened.
    r3dFileSystem writer;
    Name(writer);
    Store(writer, "a.txt", "alpha");
    writer.SaveFileList();
  }
  ASSERT_TRUE(fs.OpenArchive("VQ"));
  EXPECT_EQ(Read(fs, "A.TXT"), "alpha");
  // Only a successful open counts: the first, failed call did not trip this check, the second one
  // does.
  EXPECT_DEATH(fs.OpenArchive("VQ"), "r3dFileSystem::Archive already opened");
}

TEST_F(FSOperations, AddReplaceRemoveAndReopenAfterSave) {
  const std::string big = Text(5, 200000);
  {
    r3dFileSystem fs;
    Name(fs);
    Store(fs, "data\\big.bin", big);
    Store(fs, "data\\raw.bin", "stored as it is", false);
    Store(fs, "data\\empty.bin", "");
    Store(fs, "gone.txt", "bye");
    // Storing under a name that exists reuses its entry, so five stores give four files. The
    // stored size may grow, because the new block does not go into the old place.
    const r3dFileEntry* fe = Store(fs, "data\\raw.bin", "replaced, longer than before", false);
    EXPECT_EQ(fs.GetNumFiles(), 4);
    EXPECT_EQ(fe->volume, 0);
    // The replacement is appended: its old block stays behind.
    EXPECT_EQ(fe->offset + fe->csize + 4, fs.volumeUsed_[0]);
    // Removal finds the entry by the normal form of the name, so another case works. A missing
    // name is fatal, and so is adding a name that differs only in case or slashes.
    EXPECT_TRUE(fs.Remove("GONE.TXT"));
    EXPECT_EQ(fs.FindFile("gone.txt"), nullptr);
    EXPECT_DEATH(fs.Remove("gone.txt"), "fs::Remove - can't find gone.txt");
    EXPECT_DEATH(fs.AddFileEntry("DATA/BIG.BIN"), "file DATA/BIG.BIN already exist");
    fs.CloseVolumes();
    fs.buildVersion_ = 77;
    ASSERT_TRUE(fs.SaveFileList());
    // The volume file must end exactly where the counter in memory says, or the next block would
    // leave a hole or overwrite data.
    EXPECT_EQ(FileSize(Path("VQ_01.bin")), fs.volumeUsed_[0]);
  }
  r3dFileSystem fs;
  ASSERT_TRUE(fs.OpenArchive("VQ"));
  EXPECT_EQ(fs.buildVersion_, 77u);
  ASSERT_EQ(fs.GetNumFiles(), 3);
  // List order is the order of adding, removals closing the gap.
  EXPECT_STREQ(fs.GetFileEntry(0)->name, "data\\big.bin");
  // raw.bin keeps index 1 although its replacement was stored last, so empty.bin is still at 2.
  // gone.txt held index 3 and its removal shifts nobody.
  EXPECT_STREQ(fs.GetFileEntry(2)->name, "data\\empty.bin");
  EXPECT_EQ(Read(fs, "data/big.bin"), big);
  EXPECT_EQ(Read(fs, "data\\raw.bin"), "replaced, longer than before");
  EXPECT_EQ(Read(fs, "data\\\\empty.bin"), "");
  // The counter is right again after a reopen. The replacement of raw.bin is the last block in the
  // volume and the list names it, so its end is also the end of the file.
  EXPECT_EQ(fs.volumeUsed_[0], FileSize(Path("VQ_01.bin")));
}

// StoreBlock takes method, sizes, checksum, flags and reserved fields from the entry it is given,
// but picks volume and offset itself. The odd values below make a lost or mixed-up field show.
TEST_F(FSOperations, StoringABlockTakesThePublishedEntryButItsPlace) {
  r3dFileSystem fs;
  Name(fs);
  Store(fs, "Data\\Game.bin", "first", false);
  Store(fs, "data\\other.bin", "other", false);
  const uint64_t usedBefore = fs.volumeUsed_[0];

  const std::string second = "second, longer";
  r3dFileEntry published("data\\game.bin");
  published.method = FS_METHOD_STORED;
  // A stored block is not compressed, so both sizes are the length of the data, here 14.
  published.size = published.csize = static_cast<uint32_t>(second.size());
  published.crc32 = r3dCRC32(second.data(), second.size());
  published.flags = FE_EXTRACTED | FE_INBUILD;
  published.reserved0 = 0x1234;
  published.reserved3 = 0xCAFEF00D;
  published.volume = 9;  // the place is the archive's to choose
  published.offset = 12345;
  // The name matches the existing Data\Game.bin, so that entry is updated in place: the count
  // stays at two and the returned pointer is the one a lookup gives.
  r3dFileEntry* fe = fs.StoreBlock(published, second.data(), published.csize);
  ASSERT_NE(fe, nullptr);
  EXPECT_EQ(fs.GetNumFiles(), 2);
  EXPECT_EQ(fe, fs.FindFile("DATA/GAME.BIN"));
  // A change of case is taken: a plain copy's path follows the name.
  EXPECT_STREQ(fe->name, "data\\game.bin");
  // EXPECT_EQ takes its arguments by reference. The braces hand it a copy, which also works for a
  // bit-field or a packed member.
  EXPECT_EQ(uint32_t{fe->flags}, uint32_t{published.flags});
  EXPECT_EQ(uint16_t{fe->reserved0}, 0x1234);
  EXPECT_EQ(uint32_t{fe->reserved3}, 0xCAFEF00Du);
  EXPECT_EQ(fe->volume, 0);
  EXPECT_EQ(uint64_t{fe->offset}, usedBefore);
  // The volume grows by 4 marker bytes and 14 data bytes, 18 in all, and the block starts at the
  // old end, not at the 12345 that was passed in.
  EXPECT_EQ(fs.volumeUsed_[0], usedBefore + 4 + second.size());
  EXPECT_EQ(Read(fs, "data\\game.bin"), second);
  EXPECT_EQ(Read(fs, "data\\other.bin"), "other");

  // Found under another spelling than the one it is indexed by: the
  // entry's own name stays, so it is still found.
  r3dFileEntry respelled = published;
  std::strcpy(respelled.name, "data/./game.bin");
  fe = fs.StoreBlock(respelled, second.data(), respelled.csize);
  ASSERT_NE(fe, nullptr);
  EXPECT_STREQ(fe->name, "data\\game.bin");
  EXPECT_EQ(fs.FindFile("data\\game.bin"), fe);

  // The block itself is valid, so the null result comes from the name alone. A refused store must
  // not leave a half-made entry, hence the count.
  r3dFileEntry tooLong(std::string(256, 'a').c_str());
  tooLong.csize = 1;
  EXPECT_EQ(fs.StoreBlock(tooLong, "x", 1), nullptr);
  EXPECT_EQ(fs.GetNumFiles(), 2);
}

TEST_F(FSOperations, LookUpsNormaliseTheGivenNameOnly) {
  r3dFileSystem fs;
  Name(fs);
  Store(fs, "Maps\\Town\\Level.dat", "x");
  // Each spelling comes down to the same name: case, slash direction, "." parts, doubled
  // separators and trailing spaces do not matter. In maps\x\..\town the part x is cancelled by the
  // "..", whether or not such a folder exists.
  for (const char* name : {"maps\\town\\level.dat", "MAPS/TOWN/LEVEL.DAT", "maps\\.\\town\\level.dat",
                           "maps\\x\\..\\town\\level.dat", "maps//town/level.dat  "})
    EXPECT_NE(fs.FindFile(name), nullptr) << name;
  // Folders have no entries of their own, so the path of one is not found.
  EXPECT_EQ(fs.FindFile("maps\\town"), nullptr);
  // A name that is too long is an ordinary miss and gives null, but one that climbs above the root
  // or is empty ends the process. Callers have to rule out the last two beforehand.
  EXPECT_EQ(fs.FindFile(std::string(300, 'a').c_str()), nullptr);
  EXPECT_EQ(fs.AddFileEntry(std::string(256, 'a').c_str()), nullptr);
  EXPECT_DEATH(fs.FindFile("..\\maps"), "can't go beyond root directory");
  EXPECT_DEATH(fs.AddFileEntry(""), "fe->name\\[0\\]");
}

TEST_F(FSOperations, AllocationAtTheVolumeLimit) {
  r3dFileSystem fs;
  Name(fs);
  int v = -1;
  uint32_t off = 0;
  // Moving the counter is enough to bring a volume to its limit without writing that much data.
  fs.volumeUsed_[0] = fs.maxVolumeSize_ - 16;
  // 12 stored bytes need 16: the end would equal the limit.
  ASSERT_TRUE(fs.AllocFileSpace(12, &v, &off));
  EXPECT_EQ(v, 1);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(fs.volumeUsed_[1], 16u);
  // 11 fit into volume 0, which is chosen before the later one.
  ASSERT_TRUE(fs.AllocFileSpace(11, &v, &off));
  EXPECT_EQ(v, 0);
  EXPECT_EQ(off, fs.maxVolumeSize_ - 16);
  // With four bytes left everywhere, even an empty file fails: its marker alone would end at the
  // limit, and the end must stay below it. With no volume left to try, the call is fatal.
  for (uint64_t& used : fs.volumeUsed_) used = fs.maxVolumeSize_ - 4;
  EXPECT_DEATH(fs.AllocFileSpace(0, &v, &off), "file can't fit into volume");
}

TEST_F(FSOperations, BlocksRollOverToTheNextVolumeFile) {
  r3dFileSystem fs;
  Name(fs);
  // The small limit makes ten files spread over four volumes: three in each of the first three,
  // and file 9 alone in volume 3, at offset 0.
  fs.maxVolumeSize_ = 1000;
  std::vector<std::string> files;
  for (int i = 0; i < 10; ++i) {
    files.push_back(Text(i, 300));
    Store(fs, ("f" + std::to_string(i)).c_str(), files.back(), false);
  }
  // 304 bytes per block, three per volume (912 < 1000, 1216 is not).
  for (int i = 0; i < 10; ++i) {
    const r3dFileEntry* fe = fs.FindFile(("f" + std::to_string(i)).c_str());
    EXPECT_EQ(fe->volume, i / 3) << i;
    EXPECT_EQ(uint32_t{fe->offset}, static_cast<uint32_t>(i % 3 * 304)) << i;
  }
  fs.CloseVolumes();
  fs.SaveFileList();
  // Volume 3 is the file VQ_04.bin and holds one block, 300 bytes plus the marker. No fifth volume
  // is started ahead of need.
  EXPECT_EQ(FileSize(Path("VQ_04.bin")), 304u);
  EXPECT_FALSE(mt::FileExists(Path("VQ_05.bin")));

  r3dFileSystem back;
  back.maxVolumeSize_ = 1000;
  ASSERT_TRUE(back.OpenArchive("VQ"));
  ASSERT_TRUE(back.OpenVolumes(true, true));
  for (int i = 0; i < 10; ++i) {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    // GetFileData allocates the buffer and the caller frees it with delete[]. The size it returns
    // is that of the file, 300, without marker or terminating byte.
    ASSERT_TRUE(back.GetFileData(back.GetFileEntry(i), &data, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), files[i]);
    EXPECT_EQ(data[size], 0);  // one terminating byte beyond the file
    delete[] data;
  }
}

// A size of 0 decides alone. Method, compressed size and place are filled with values that would
// need a read from VQ_06.bin, which does not exist, and the call must succeed all the same.
TEST_F(FSOperations, EmptyFileReadsWithoutAnyVolume) {
  r3dFileSystem fs;
  Name(fs);
  r3dFileEntry* fe = fs.AddFileEntry("empty");
  fe->method = FS_METHOD_ZLIB;
  fe->volume = 5;
  fe->offset = 123;
  fe->size = 0;
  fe->csize = 8;
  uint8_t* data = nullptr;
  uint32_t size = 99;
  ASSERT_TRUE(fs.GetFileData(fe, &data, &size));
  EXPECT_EQ(size, 0u);
  // An empty file still yields a buffer, so null can mean failure and the caller frees the result
  // as usual.
  ASSERT_NE(data, nullptr);
  delete[] data;
  EXPECT_FALSE(mt::FileExists(Path("VQ_06.bin")));
}

TEST_F(FSOperations, DamagedBlocksFollowErrorsAreFatal) {
  r3dFileSystem fs;
  Name(fs);
  // Only b is damaged. It lies between two other blocks, so its offset is not 0 and the cut at
  // b->offset + 20 falls inside it.
  Store(fs, "a", Text(1, 5000));
  r3dFileEntry* b = Store(fs, "b", Text(2, 5000));
  Store(fs, "c", "cc", false);
  fs.CloseVolumes();
  std::string vol = mt::ReadFile(Path("VQ_01.bin"));
  // For each kind of damage, line is the text logged when errors are soft and fatal is the pattern
  // the process dies with. The crc case changes the entry instead of the volume, and offset + 10
  // is past the marker, inside the compressed data.
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* line;
    const char* fatal;
  } cases[] = {
      {"marker", [&](std::string& s) { s[b->offset] = 'X'; }, "GetFileData() failed. b, bad header\n",
       "failed. b, bad header"},
      {"stream", [&](std::string& s) { s[b->offset + 10] ^= 0x55; }, "GetFileData() decompress b\n",
       "Decompress failed"},
      {"crc", [&](std::string&) { b->crc32 ^= 1; }, "GetFileData() crc failed b\n", "crc failed b"},
      {"cut volume", [&](std::string& s) { s.resize(b->offset + 20); },
       "GetFileData() failed. b, bad header\n", "failed. b, bad header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t crc = b->crc32;
    // Each case starts from the intact volume, so damage does not add up. The checksum is saved
    // and put back for the same reason.
    std::string damaged = vol;
    c.damage(damaged);
    mt::WriteFile(Path("VQ_01.bin"), damaged);
    // The volumes are opened after the damaged file is written and closed at the end of each
    // round, because opening them while handles are open is fatal.
    ASSERT_TRUE(fs.OpenVolumes(true, true));
    fs.errorsAreFatal_ = false;
    // A non-null start value shows that a failed read sets the pointer to null, leaving the caller
    // nothing to free.
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fs.GetFileData(b, &data, &size));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr(c.line));
    EXPECT_EQ(data, nullptr);
    fs.errorsAreFatal_ = true;
    EXPECT_DEATH(fs.GetFileData(b, &data, &size), c.fatal);
    fs.CloseVolumes();
    b->crc32 = crc;
  }
}

// The second argument of OpenVolumes chooses what a missing volume does: false logs it and returns
// false, true ends the process.
TEST_F(FSOperations, OpenVolumesNeedsEveryVolumeWithData) {
  r3dFileSystem fs;
  Name(fs);
  StoreOneFilePerVolume(fs);
  fs.CloseVolumes();
  ASSERT_TRUE(fs.OpenVolumes(false, true));
  EXPECT_NE(fs.volumeHandles[0], R3D_NO_FILE);
  EXPECT_NE(fs.volumeHandles[1], R3D_NO_FILE);
  // Two volumes hold data, so the third handle stays unset: a volume without data needs no file.
  EXPECT_EQ(fs.volumeHandles[2], R3D_NO_FILE);
  EXPECT_DEATH(fs.OpenVolumes(true, false), "volumeHandles\\[i\\] == R3D_NO_FILE");
  fs.CloseVolumes();
  ASSERT_EQ(unlink(Path("VQ_02.bin").c_str()), 0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(fs.OpenVolumes(true, false));
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("r3dFS: can't open VQ_02.bin\n"));
  EXPECT_NE(fs.volumeHandles[0], R3D_NO_FILE);  // opened so far stays open
  // Needed even after a failed open. Volume 0 is still open, and the next call would die at the
  // check for open handles instead of at the missing VQ_02.bin.
  fs.CloseVolumes();
  EXPECT_DEATH(fs.OpenVolumes(true, true), "FileSystem corrupt: can't open VQ_02.bin for reading");
}

TEST_F(FSOperations, ExtractWritesPlainFilesOnlyInsideTheFolder) {
  r3dFileSystem fs;
  Name(fs);
  const std::string exe = Text(9, 70000);
  Store(fs, "bin\\x64\\Morvane.exe", exe);
  Store(fs, "top.txt", "top", false);
  fs.CloseVolumes();
  ASSERT_TRUE(fs.OpenVolumes(true, true));
  // The folders bin and x64 do not exist yet; extraction makes them.
  ASSERT_TRUE(fs.ExtractFile(fs.FindFile("bin\\x64\\Morvane.exe"), ".\\"));
  EXPECT_EQ(mt::ReadFile(Path("bin/x64/Morvane.exe")), exe);
  ASSERT_TRUE(mkdir(Path("inst").c_str(), 0755) == 0);
  ASSERT_TRUE(fs.ExtractFile(fs.FindFile("top.txt"), Path("inst").c_str()));
  EXPECT_EQ(mt::ReadFile(Path("inst/top.txt")), "top");

  // A folder where the file must go: it cannot be opened.
  ASSERT_EQ(mkdir(Path("inst2").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("inst2/top.txt").c_str(), 0755), 0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(fs.ExtractFile(fs.FindFile("top.txt"), Path("inst2").c_str()));
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("r3dFS: unable to open " + Path("inst2/top.txt") + " for writing\n"));

  // A name that escapes the folder is never written, whatever its block.
  r3dFileEntry* evil = fs.FindFile("top.txt");
  // The name is overwritten in the entry itself, because a lookup with such a path would already
  // end the process. Extraction has to check the stored name on its own.
  std::strcpy(evil->name, "..\\..\\escaped.txt");
  EXPECT_FALSE(fs.ExtractFile(evil, Path("inst").c_str()));
  EXPECT_FALSE(mt::FileExists(Path("escaped.txt")));
}

TEST_F(FSOperations, DeleteArchiveRemovesEveryFileButKeepsEntries) {
  r3dFileSystem fs;
  Name(fs);
  // A block takes 64 bytes and two would need 128, so each file gets its own volume, VQ_01.bin to
  // VQ_03.bin.
  fs.maxVolumeSize_ = 100;
  for (int i = 0; i < 3; ++i) Store(fs, ("f" + std::to_string(i)).c_str(), std::string(60, 'x'), false);
  fs.SaveFileList();
  // A temporary list file belongs to the archive and must go too, while a file with a foreign name
  // stays.
  mt::WriteFile(Path("VQ_00.bin.tmp"), "left over");
  mt::WriteFile(Path("other.bin"), "not ours");
  fs.DeleteArchive();
  for (const char* name : {"VQ_00.bin", "VQ_01.bin", "VQ_03.bin", "VQ_00.bin.tmp"})
    EXPECT_FALSE(mt::FileExists(Path(name))) << name;
  EXPECT_TRUE(mt::FileExists(Path("other.bin")));
  EXPECT_EQ(fs.GetNumFiles(), 3);
  EXPECT_EQ(fs.volumeHandles[0], R3D_NO_FILE);
}

// The volumes written since the last save are synced before a list that
// names their blocks replaces the old one.
TEST_F(FSOperations, SaveSyncsWrittenVolumesFirst) {
  // Static, so that the hooks can reach it without a capture.
  static std::vector<std::string>* order = new std::vector<std::string>;
  r3dFileSystem fs;
  Name(fs);
  StoreOneFilePerVolume(fs);
  // This save syncs volumes 0 and 1 before the hooks are in place. After it only the volume that
  // takes c has unsynced data.
  fs.SaveFileList();
  Store(fs, "c", std::string(60, 'c'), false);  // volume 2 only
  fs.CloseVolumes();
  r3dFSIO().fsync = [](int fd) {
    // A descriptor carries no name, so the link under /proc/self/fd is read to learn which file is
    // synced. readlink adds no terminator, so the string is built from the returned length.
    char link[64], target[512] = {};
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    std::string t(target, n > 0 ? static_cast<size_t>(n) : 0);
    order->push_back(t.substr(t.rfind('/') + 1));
    return ::fsync(fd);
  };
  r3dFSIO().rename = [](const char* from, const char* to) {
    order->push_back("rename");
    return ::rename(from, to);
  };
  r3dFSIO().syncFolderOf = [](const char* path) {
    order->push_back(std::string("folder of ") + path);
    return r3dFSReal::SyncFolderOf(path);
  };
  fs.SaveFileList();
  ASSERT_GE(order->size(), 3u);
  // Volume 2 is VQ_03.bin. It comes first, and VQ_01.bin must be absent because nothing was
  // written to it since the last save.
  EXPECT_EQ((*order)[0], "VQ_03.bin");
  EXPECT_EQ(std::count(order->begin(), order->end(), "VQ_01.bin"), 0);
  auto rename = std::find(order->begin(), order->end(), "rename");
  // The search stops at the rename, so the test fails if the temporary list is synced only
  // afterwards. Renaming an unsynced file could leave a damaged list after a power cut.
  EXPECT_NE(std::find(order->begin(), rename, "VQ_00.bin.tmp"), rename);
  // The folder is synced after the rename.
  EXPECT_NE(std::find(rename, order->end(), "folder of VQ_00.bin"), order->end());
}

// A block written outside the lock into a reserved place: no saved list
// names it until it is entered, and the first save after it is entered
// syncs its volume, even when a save came between the reservation and the
// write. A place reserved and never entered is free again after a reopen.
TEST_F(FSOperations, AReservedBlockIsNamedOnlyOnceEnteredAndItsVolumeIsSyncedBeforeTheListNamesIt) {
  static int* volumeSyncs = new int;
  const std::string content = "written by another thread";
  r3dFileEntry published("data\\late.txt");
  published.method = FS_METHOD_STORED;
  published.size = published.csize = static_cast<uint32_t>(content.size());
  published.crc32 = r3dCRC32(content.data(), content.size());
  // The block writer puts down raw bytes, so the marker is part of what is passed to it, while the
  // reservation is asked for with the size of the content alone.
  const std::string block = "arfd" + content;
  uint32_t firstOffset = 0;
  {
    r3dFileSystem fs;
    Name(fs);
    Store(fs, "a.txt", "alpha", false);
    int volume = -1;
    uint32_t offset = 0;
    ASSERT_TRUE(fs.ReserveBlock(published.csize, &volume, &offset));
    firstOffset = offset;
    fs.SaveFileList();  // syncs a.txt's volume: nothing written is left unsynced
    r3dFSBlockWriter writer(fs);
    writer.Write(volume, offset, block.data(), block.size(), published.name);
    writer.Close();
    {
      r3dFileSystem saved;
      ASSERT_TRUE(saved.OpenArchive("VQ"));
      EXPECT_EQ(saved.FindFile("data\\late.txt"), nullptr) << "written, not yet entered";
    }
    // Entering the block has to mark its volume as unsynced. The save above came before the write,
    // so it did not cover these bytes.
    ASSERT_NE(fs.EnterBlock(published, volume, offset), nullptr);
    *volumeSyncs = 0;
    r3dFSIO().fsync = [](int fd) {
      char link[64], target[512] = {};
      std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
      ssize_t n = readlink(link, target, sizeof(target) - 1);
      // Only VQ_01.bin is counted; the sync of the list file passes through here as well.
      if (std::string(target, n > 0 ? static_cast<size_t>(n) : 0).ends_with("/VQ_01.bin")) ++*volumeSyncs;
      return ::fsync(fd);
    };
    fs.SaveFileList();
    r3dFSResetIO();
    EXPECT_EQ(*volumeSyncs, 1) << "the entered block's volume is synced before the list names it";
  }
  {
    r3dFileSystem fs;
    ASSERT_TRUE(fs.OpenArchive("VQ"));
    EXPECT_EQ(Read(fs, "DATA\\LATE.TXT"), content);
    // Reserved, written, never entered: the bytes are past every named
    // block, so the next reservation takes the same place.
    int volume = -1;
    uint32_t offset = 0;
    ASSERT_TRUE(fs.ReserveBlock(7, &volume, &offset));
    // The writer is a temporary and is gone at the end of this statement. The scope then ends
    // without a save, as if the program had stopped before entering the block.
    r3dFSBlockWriter(fs).Write(volume, offset, "arfdcut", 7, "cut");
  }
  r3dFileSystem fs;
  ASSERT_TRUE(fs.OpenArchive("VQ"));
  int volume = -1;
  uint32_t offset = 0;
  ASSERT_TRUE(fs.ReserveBlock(7, &volume, &offset));
  // a.txt takes 9 bytes and the late block 4 + 25, so the free place starts at 38. The unnamed
  // bytes written there do not count.
  EXPECT_EQ(offset, firstOffset + block.size());
}

TEST_F(FSOperations, AFolderThatCannotBeSyncedIsLoggedAfterTheListAndFatalBeforeIt) {
  r3dFileSystem fs;
  Name(fs);
  Store(fs, "a", "alpha");
  fs.CloseVolumes();
  fs.SaveFileList();
  const std::string before = mt::ReadFile(Path("VQ_00.bin"));
  auto noFolderSync = [] {
    r3dFSIO().syncFolderOf = [](const char*) {
      errno = EACCES;
      return -1;
    };
  };
  // New volume files must be in their folder before a list names them.
  Store(fs, "b", "beta");
  fs.CloseVolumes();
  // The death statement runs in a child process. The failing hook stays there, but both share the
  // disk, so the comparison below shows that the child left the old list alone.
  EXPECT_DEATH(
      {
        noFolderSync();
        fs.SaveFileList();
      },
      "can't write VQ_00.bin: the volumes did not reach the disk");
  EXPECT_EQ(mt::ReadFile(Path("VQ_00.bin")), before);

  // After the rename the list is in place; only its folder entry may not
  // have reached the disk yet.
  fs.SaveFileList();
  // Removing an entry writes no volume, so this save needs no folder sync before the list. Only
  // the one after the rename is left to fail, and it is logged with 13, EACCES.
  fs.Remove("b");
  noFolderSync();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(fs.SaveFileList());
  r3dFSResetIO();
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("r3dFS: sync of folder . failed, 13\n"));
  r3dFileSystem back;
  ASSERT_TRUE(back.OpenArchive("VQ"));
  EXPECT_EQ(back.GetNumFiles(), 1);
  EXPECT_EQ(Read(back, "a"), "alpha");
}

TEST_F(FSOperations, WritingABlockNeverFailsSoftly) {
  r3dFileSystem fs;
  Name(fs);
  ASSERT_EQ(mkdir(Path("VQ_01.bin").c_str(), 0755), 0);  // a folder where the volume goes
  // The number at the end is errno, 21 for EISDIR. Store does not return null here: a block that
  // cannot be written ends the process.
  EXPECT_DEATH(Store(fs, "a", "data", false), "can't open VQ_01.bin for writing, 21");
  ASSERT_EQ(rmdir(Path("VQ_01.bin").c_str()), 0);

  // A disk that takes the marker and 10 bytes, then is full.
  EXPECT_DEATH(
      {
        r3dFSIO().pwrite = [](int fd, const void* p, size_t n, off_t off) -> ssize_t {
          // The budget is 4 marker bytes plus 10 of data and is shared by successive calls. The
          // call that uses it up may return a short count, and the next one gets ENOSPC. The
          // message counts data only, hence 10 of 100.
          static size_t budget = 14;
          if (budget == 0) {
            errno = ENOSPC;
            return -1;
          }
          size_t k = n < budget ? n : budget;
          budget -= k;
          return ::pwrite(fd, p, k, off);
        };
        Store(fs, "a", std::string(100, 'a'), false);
      },
      "failed to write a 10 vs 100");
}
