// Fragmentation, compaction and the consistency check on real archives.
#include "ArchiveFixture.h"

#include <gmock/gmock.h>
#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "r3dArchiveLock.h"

using ::testing::HasSubstr;

namespace {

class FSMaintenance : public mt::ArchiveTest {
 protected:
  // Every file of the archive with its bytes, read through a deep check.
  std::map<std::string, std::string> Contents(r3dFileSystem& fs) {
    std::map<std::string, std::string> out;
    for (int i = 0; i < fs.GetNumFiles(); ++i)
      out[fs.GetFileEntry(i)->name] = Read(fs, fs.GetFileEntry(i)->name);
    return out;
  }
  // "gone", "stuck" and "kept" stored, "gone" removed (a hole before the
  // other two), saved with build version 7 and the volumes closed.
  void SaveGoneStuckKept(r3dFileSystem& fs) {
    Name(fs);
    Store(fs, "gone", std::string(100, 'g'), false);
    Store(fs, "stuck", std::string(100, 's'), false);
    Store(fs, "kept", std::string(100, 'k'), false);
    fs.Remove("gone");
    fs.buildVersion_ = 7;
    fs.CloseVolumes();
    fs.SaveFileList();
  }
};

}  // namespace

// Three stored blocks of 100 bytes (104 with the marker) in volume 0; one of
// them is replaced, so its old block becomes a hole at start, middle or end.
TEST_F(FSMaintenance, FragmentationCountsHolesBeforeAndBetweenLiveBlocks) {
  struct Case {
    const char* replaced;
    float expected;
  } cases[] = {
      // Old "a" at 0: before the first live block; appends never reuse it.
      {"a", 104.0f / 300.0f},
      // Old "b" at 104..208, between "a" and "c": 104 bytes against the 300
      // stored bytes of the live blocks.
      {"b", 104.0f / 300.0f},
      // Old "c" at 208: followed by the new "c" appended right after it, so
      // it lies between live blocks too.
      {"c", 104.0f / 300.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replaced);
    r3dFileSystem fs;
    Name(fs);
    for (const char* n : {"a", "b", "c"}) Store(fs, n, std::string(100, n[0]), false);
    EXPECT_FLOAT_EQ(fs.GetFragmentation(), 0.0f);
    Store(fs, c.replaced, std::string(100, 'z'), false);
    EXPECT_FLOAT_EQ(fs.GetFragmentation(), c.expected);
    fs.CloseVolumes();
  }
  // A removed last block is after every live one, where the next block
  // goes: not counted.
  r3dFileSystem fs;
  Name(fs);
  for (const char* n : {"a", "b", "c"}) Store(fs, n, std::string(100, n[0]), false);
  fs.Remove("c");
  EXPECT_FLOAT_EQ(fs.GetFragmentation(), 0.0f);
  // The sort stays: entries are now in (volume, offset) order.
  EXPECT_STREQ(fs.GetFileEntry(0)->name, "a");
  r3dFileSystem none;
  EXPECT_FLOAT_EQ(none.GetFragmentation(), 0.0f);
}

TEST_F(FSMaintenance, RebuildKeepsEveryFileAndGivesTheSpaceBack) {
  r3dFileSystem fs;
  Name(fs);
  fs.maxVolumeSize_ = 5000;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 20; ++i)
      Store(fs, ("f" + std::to_string(i)).c_str(), Text(round * 100 + i, 100 + 37 * i), i % 2);
  for (int i = 0; i < 20; i += 3) fs.Remove(("f" + std::to_string(i)).c_str());
  fs.CloseVolumes();
  fs.SaveFileList();
  const auto before = Contents(fs);
  const float frag = fs.GetFragmentation();
  EXPECT_GT(frag, 0.3f);

  std::atomic<uint64_t> total{0}, done{0};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(fs.Rebuild(&total, &done));
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("r3dFS: rebuilding archive\n"));
  uint64_t live = 0;
  for (int i = 0; i < fs.GetNumFiles(); ++i) live += fs.GetFileEntry(i)->csize;
  EXPECT_EQ(total.load(), live);
  EXPECT_EQ(done.load(), live);
  EXPECT_FLOAT_EQ(fs.GetFragmentation(), 0.0f);

  // Reopened from disk: same files, same bytes, volumes no longer than
  // their last block, and no volume beyond what the live bytes need.
  r3dFileSystem back;
  back.maxVolumeSize_ = 5000;
  ASSERT_TRUE(back.OpenArchive("VQ"));
  EXPECT_EQ(Contents(back), before);
  uint64_t onDisk = 0;
  for (int v = 0; v < R3D_FS_MAX_VOLUMES; ++v) {
    std::string path = Path("VQ_" + std::string(v + 1 < 10 ? "0" : "") + std::to_string(v + 1) + ".bin");
    if (back.volumeUsed_[v] == 0) {
      EXPECT_FALSE(mt::FileExists(path)) << path;
      continue;
    }
    EXPECT_EQ(FileSize(path), back.volumeUsed_[v]) << path;
    onDisk += back.volumeUsed_[v];
  }
  EXPECT_EQ(onDisk, live + 4u * back.GetNumFiles());
  EXPECT_TRUE(back.CheckConsistency(true, nullptr, nullptr));
}

// The volume index of a descriptor open on "VQ_NN.bin" (NN >= 1), else -1.
static int VolumeOf(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof(target) - 1);
  if (n <= 0) return -1;
  target[n] = '\0';
  const char* base = std::strrchr(target, '/');
  int number = 0;
  char tail = 0;
  if (!base || std::sscanf(base, "/VQ_%2d.bi%c", &number, &tail) != 2 || tail != 'n' ||
      std::strlen(base) != std::strlen("/VQ_01.bin") || number < 1)
    return -1;
  return number - 1;
}

// Watches every write of a compaction against what is on disk at that
// moment: a volume write must not touch a block that the saved list names,
// and a list may only be put in place when every block it names is intact
// and it holds every file with its bytes. Together: a kill at any moment
// leaves an intact archive.
class SavedListWatch {
 public:
  explicit SavedListWatch(std::map<std::string, std::string> files) {
    files_ = std::move(files);
    violations_.clear();
    saves_ = 0;
    r3dFSIO().pwrite = [](int fd, const void* p, size_t n, off_t off) {
      int volume = VolumeOf(fd);
      if (volume >= 0) CheckWrite(volume, static_cast<uint64_t>(off), n);
      return ::pwrite(fd, p, n, off);
    };
    r3dFSIO().rename = [](const char* from, const char* to) {
      ++saves_;
      CheckList(mt::ReadFile(from));
      return ::rename(from, to);
    };
  }
  ~SavedListWatch() { r3dFSResetIO(); }
  static const std::vector<std::string>& Violations() { return violations_; }
  static int Saves() { return saves_; }

 private:
  static void CheckWrite(int volume, uint64_t from, size_t n) {
    r3dFileSystem saved;
    if (!saved.OpenArchive("VQ")) return;  // no list yet: nothing to protect
    for (int i = 0; i < saved.GetNumFiles(); ++i) {
      const r3dFileEntry* fe = saved.GetFileEntry(i);
      const uint64_t start = fe->offset, end = start + fe->csize + R3D_FS_BLOCK_HEADER_SIZE;
      if (fe->volume == volume && from < end && start < from + n)
        violations_.push_back("write over saved block " + std::string(fe->name));
    }
  }
  static void CheckList(const std::string& image) {
    r3dFileSystem next;
    std::strcpy(next.baseName_, "VQ");
    if (!next.LoadFileList(image.data(), image.size(), "new list")) {
      violations_.push_back("a list that does not load");
      return;
    }
    next.UpdateVolumeSizes();
    next.errorsAreFatal_ = false;
    if (!next.OpenVolumes(true, false)) violations_.push_back("a list naming a missing volume");
    std::map<std::string, std::string> got;
    for (int i = 0; i < next.GetNumFiles(); ++i) {
      const r3dFileEntry* fe = next.GetFileEntry(i);
      uint8_t* data = nullptr;
      uint32_t size = 0;
      if (next.GetFileData(fe, &data, &size))
        got[fe->name].assign(reinterpret_cast<char*>(data), size);
      else
        violations_.push_back("a list naming a damaged block of " + std::string(fe->name));
      delete[] data;
    }
    next.CloseVolumes();
    if (got != files_) violations_.push_back("a list without every file and its bytes");
  }
  static inline std::map<std::string, std::string> files_;
  static inline std::vector<std::string> violations_;
  static inline int saves_ = 0;
};

TEST_F(FSMaintenance, ATrimThatFailsLeavesAValidArchiveAndTheNextRebuildTrims) {
  r3dFileSystem fs;
  Name(fs);
  fs.maxVolumeSize_ = 200;
  for (const char* name : {"a", "b", "c", "d"}) Store(fs, name, std::string(60, name[0]), false);
  ASSERT_EQ(fs.volumeUsed_[0], 192u);  // a, b, c; d starts the second volume
  ASSERT_EQ(fs.volumeUsed_[1], 64u);
  fs.Remove("a");
  fs.Remove("d");
  fs.CloseVolumes();
  fs.SaveFileList();
  const auto before = Contents(fs);

  // Rebuild moves b and c to the start: the first volume is to be cut at
  // its last block, the second, now empty, removed. Neither happens.
  r3dFSIO().truncate = [](const char*, off_t) {
    errno = EIO;
    return -1;
  };
  r3dFSIO().unlink = [](const char*) {
    errno = EACCES;
    return -1;
  };
  testing::internal::CaptureStdout();
  ASSERT_TRUE(fs.Rebuild(nullptr, nullptr));
  r3dFSResetIO();
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("r3dFS: can't trim VQ_01.bin, 5\n"));
  EXPECT_EQ(fs.volumeUsed_[0], 128u);
  EXPECT_EQ(fs.volumeUsed_[1], 0u);
  EXPECT_EQ(FileSize(Path("VQ_01.bin")), 192u);
  EXPECT_TRUE(mt::FileExists(Path("VQ_02.bin")));
  {
    r3dFileSystem back;
    back.maxVolumeSize_ = 200;
    ASSERT_TRUE(back.OpenArchive("VQ"));
    EXPECT_EQ(Contents(back), before);
    EXPECT_TRUE(back.CheckConsistency(true, nullptr, nullptr));
  }

  // Nothing is left to move; the next compaction still gives the space back.
  ASSERT_TRUE(fs.Rebuild(nullptr, nullptr));
  EXPECT_EQ(FileSize(Path("VQ_01.bin")), 128u);
  EXPECT_FALSE(mt::FileExists(Path("VQ_02.bin")));
  r3dFileSystem back;
  ASSERT_TRUE(back.OpenArchive("VQ"));
  EXPECT_EQ(Contents(back), before);
}

TEST_F(FSMaintenance, RebuildNeverWritesOverWhatTheSavedListNames) {
  struct Case {
    const char* what;
    uint64_t volumeSize;
    int files;
    bool randomSizes;
    int replaceEvery;  // replace every Nth file (its old block becomes a hole)
    bool removeFirst;  // and remove the first file: a hole at the very start
  } cases[] = {
      {"every second file replaced, equal sizes", R3D_FS_DEFAULT_MAX_VOLUME_SIZE, 60, false, 2, false},
      {"random sizes, holes smaller than the blocks behind them", R3D_FS_DEFAULT_MAX_VOLUME_SIZE, 80, true, 3,
       true},
      {"small volumes: blocks move into earlier volumes", 6000, 80, true, 2, true},
      {"one small hole at the start: every block moves a little", R3D_FS_DEFAULT_MAX_VOLUME_SIZE, 400, false,
       0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"VQ_00.bin", "VQ_01.bin", "VQ_02.bin"}) unlink(Path(f).c_str());
    r3dFileSystem fs;
    Name(fs);
    fs.maxVolumeSize_ = c.volumeSize;
    std::map<std::string, std::string> files;
    uint32_t seed = 7;
    auto size = [&](int i) {
      seed = seed * 1103515245u + 12345u;
      return c.randomSizes ? 50 + (seed >> 16) % 900 : 400 + 0 * i;
    };
    for (int i = 0; i < c.files; ++i) {
      const std::string name = "f" + std::to_string(i);
      files[name] = Text(i, size(i));
      Store(fs, name.c_str(), files[name], i % 2);
    }
    for (int i = 0; c.replaceEvery > 0 && i < c.files; i += c.replaceEvery) {
      const std::string name = "f" + std::to_string(i);
      files[name] = Text(1000 + i, size(i));
      Store(fs, name.c_str(), files[name], false);
    }
    if (c.removeFirst) {
      fs.Remove("f1");
      files.erase("f1");
    }
    fs.CloseVolumes();
    fs.SaveFileList();

    uint64_t largest = 0, live = 0;
    {
      SavedListWatch watch(files);
      ASSERT_TRUE(fs.Rebuild(nullptr, nullptr));
      EXPECT_THAT(SavedListWatch::Violations(), testing::IsEmpty());
      EXPECT_GE(SavedListWatch::Saves(), 2);
      // Saves follow the bytes moved, not the number of blocks: a save per
      // block would make a large build's compaction take hours.
      EXPECT_LE(SavedListWatch::Saves(), 40);
    }
    for (int i = 0; i < fs.GetNumFiles(); ++i) {
      const uint64_t need = fs.GetFileEntry(i)->csize + R3D_FS_BLOCK_HEADER_SIZE;
      live += need;
      largest = std::max(largest, need);
    }
    // The space comes back: at most one block's worth of hole is left.
    r3dFileSystem back;
    back.maxVolumeSize_ = c.volumeSize;
    ASSERT_TRUE(back.OpenArchive("VQ"));
    EXPECT_EQ(Contents(back), files);
    uint64_t onDisk = 0;
    for (int v = 0; v < R3D_FS_MAX_VOLUMES; ++v) {
      char name[16];
      std::snprintf(name, sizeof(name), "VQ_%02d.bin", v + 1);
      if (back.volumeUsed_[v] == 0) {
        EXPECT_FALSE(mt::FileExists(Path(name))) << name;
        continue;
      }
      EXPECT_EQ(FileSize(Path(name)), back.volumeUsed_[v]) << name;
      onDisk += back.volumeUsed_[v];
    }
    const uint64_t volumes = (live + c.volumeSize - 1) / c.volumeSize;
    EXPECT_LE(onDisk, live + largest * volumes);
  }
}

TEST_F(FSMaintenance, RebuildMovesAVolumeIntoAnEmptyFirstOne) {
  r3dFileSystem fs;
  Name(fs);
  fs.maxVolumeSize_ = 1000;
  Store(fs, "big", std::string(990, 'b'), false);  // fills volume 0
  Store(fs, "small1", "one", false);               // volume 1
  Store(fs, "small2", "two", false);               // volume 1
  fs.Remove("big");
  fs.CloseVolumes();
  fs.SaveFileList();
  ASSERT_EQ(fs.FindFile("small1")->volume, 1);
  ASSERT_TRUE(fs.Rebuild(nullptr, nullptr));
  EXPECT_EQ(fs.FindFile("small1")->volume, 0);
  EXPECT_EQ(uint32_t{fs.FindFile("small1")->offset}, 0u);
  EXPECT_EQ(uint32_t{fs.FindFile("small2")->offset}, 7u);
  EXPECT_FALSE(mt::FileExists(Path("VQ_02.bin")));
  EXPECT_EQ(FileSize(Path("VQ_01.bin")), 14u);
  r3dFileSystem back;
  back.maxVolumeSize_ = 1000;
  ASSERT_TRUE(back.OpenArchive("VQ"));
  EXPECT_EQ(Read(back, "small2"), "two");
  EXPECT_EQ(back.volumeUsed_[1], 0u);
}

TEST_F(FSMaintenance, RebuildStoppedMidwayLeavesAConsistentSavedArchive) {
  r3dFileSystem fs;
  Name(fs);
  for (int i = 0; i < 10; ++i) Store(fs, ("hole" + std::to_string(i)).c_str(), Text(i, 500), false);
  for (int i = 0; i < 10; ++i) Store(fs, ("f" + std::to_string(i)).c_str(), Text(50 + i, 300));
  for (int i = 0; i < 10; ++i) fs.Remove(("hole" + std::to_string(i)).c_str());
  fs.CloseVolumes();
  fs.SaveFileList();
  const auto before = Contents(fs);

  // The quit request arrives while the third block is being moved: the
  // writes of the seam run inside the walk.
  static int writes = 0;
  r3dFSIO().pwrite = [](int fd, const void* p, size_t n, off_t off) {
    if (++writes == 3) gQuitRequested = true;
    return ::pwrite(fd, p, n, off);
  };
  std::atomic<uint64_t> total{0}, done{0};
  ASSERT_TRUE(fs.Rebuild(&total, &done));
  r3dFSResetIO();
  EXPECT_GE(writes, 3);  // the moves, then the list
  EXPECT_LT(done.load(), total.load());
  EXPECT_GT(fs.GetFragmentation(), 0.0f);  // not all moved

  r3dFileSystem back;
  ASSERT_TRUE(back.OpenArchive("VQ"));
  EXPECT_EQ(Contents(back), before);
  gQuitRequested = false;
  EXPECT_TRUE(back.CheckConsistency(true, nullptr, nullptr));
}

TEST_F(FSMaintenance, RebuildWithAMissingVolumeMovesNothing) {
  r3dFileSystem fs;
  Name(fs);
  StoreOneFilePerVolume(fs);
  fs.CloseVolumes();
  fs.SaveFileList();
  ASSERT_EQ(unlink(Path("VQ_02.bin").c_str()), 0);
  EXPECT_FALSE(fs.Rebuild(nullptr, nullptr));
  EXPECT_TRUE(mt::FileExists(Path("VQ_00.bin")));
}

TEST_F(FSMaintenance, RebuildThatCannotWriteDropsOnlyTheFileItCouldNotMove) {
  r3dFileSystem fs;
  SaveGoneStuckKept(fs);
  // Rebuild saves the list before it moves anything; the moves then fail.
  static bool listSaved = false;
  listSaved = false;
  r3dFSIO().rename = [](const char* from, const char* to) {
    listSaved = true;
    return ::rename(from, to);
  };
  r3dFSIO().pwrite = [](int fd, const void* p, size_t n, off_t off) -> ssize_t {
    if (!listSaved || VolumeOf(fd) < 0) return ::pwrite(fd, p, n, off);
    errno = EIO;
    return -1;
  };
  testing::internal::CaptureStdout();
  EXPECT_FALSE(fs.Rebuild(nullptr, nullptr));
  r3dFSResetIO();
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_THAT(log, HasSubstr("RelocateFile write failed 5\n"));
  EXPECT_THAT(log, HasSubstr("compaction stopped at stuck"));

  // The failed copy touched nothing the list names: what was not being moved
  // is intact, and the build is forgotten so the next update fetches "stuck".
  r3dFileSystem back;
  ASSERT_TRUE(back.OpenArchive("VQ"));
  EXPECT_EQ(back.buildVersion_, 0u);
  EXPECT_EQ(Contents(back), (std::map<std::string, std::string>{{"kept", std::string(100, 'k')}}));
  EXPECT_TRUE(back.CheckConsistency(true, nullptr, nullptr));
}

// A read that fails under a block is damage, never a crash or a silent
// success: the check drops the entry it cannot read (with the volume's
// mapping refused too, so that markers are read one by one), and a
// compaction that cannot read a block drops only that file. Either way the
// build is forgotten, so the next update fetches what went.
TEST_F(FSMaintenance, AReadThatFailsUnderABlockCountsAsDamage) {
  struct Case {
    const char* what;
    bool compact;
    const char* log;
  };
  const Case cases[] = {
      {"marker read of the check", false, "FileSystem corrupt1, file: stuck, volume:0\n"},
      {"block read of a compaction", true, "RelocateFile read failed 5\n"},
  };
  static off_t failAt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      r3dFileSystem fs;
      SaveGoneStuckKept(fs);
    }
    r3dFileSystem back;
    ASSERT_TRUE(back.OpenArchive("VQ"));
    failAt = back.FindFile("stuck")->offset;
    if (!c.compact)
      r3dFSIO().map = [](int, uint64_t, size_t, r3dFSView*) {
        errno = ENOMEM;
        return false;
      };
    r3dFSIO().pread = [](int fd, void* p, size_t n, off_t off) -> ssize_t {
      if (off == failAt && VolumeOf(fd) == 0) {
        errno = EIO;
        return -1;
      }
      return ::pread(fd, p, n, off);
    };
    testing::internal::CaptureStdout();
    const bool ok =
        c.compact ? back.Rebuild(nullptr, nullptr) : back.CheckConsistency(false, nullptr, nullptr);
    r3dFSResetIO();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_THAT(log, HasSubstr(c.log));

    r3dFileSystem after;
    ASSERT_TRUE(after.OpenArchive("VQ"));
    EXPECT_EQ(after.buildVersion_, 0u);
    EXPECT_EQ(Contents(after), (std::map<std::string, std::string>{{"kept", std::string(100, 'k')}}));
    EXPECT_TRUE(after.CheckConsistency(true, nullptr, nullptr));
    after.DeleteArchive();
  }
}

TEST_F(FSMaintenance, ConsistencyDropsBadEntriesAndForgetsTheBuild) {
  r3dFileSystem fs;
  Name(fs);
  for (int i = 0; i < 5; ++i) Store(fs, ("f" + std::to_string(i)).c_str(), Text(i, 2000));
  fs.buildVersion_ = 1234;
  fs.CloseVolumes();
  fs.SaveFileList();
  std::string vol = mt::ReadFile(Path("VQ_01.bin"));
  vol[fs.FindFile("f1")->offset + 1] = '?';     // marker of f1
  vol[fs.FindFile("f3")->offset + 40] ^= 0x5A;  // stored bytes of f3
  mt::WriteFile(Path("VQ_01.bin"), vol);

  {
    // Shallow: only markers. f3's damage stays unseen.
    r3dFileSystem shallow;
    ASSERT_TRUE(shallow.OpenArchive("VQ"));
    std::atomic<uint64_t> total{0}, done{0};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(shallow.CheckConsistency(false, &total, &done));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("r3dFS: checking archive consistency\n"));
    EXPECT_THAT(log, HasSubstr("FileSystem corrupt1, file: f1, volume:0\n"));
    EXPECT_THAT(log, HasSubstr("archive had 1 bad files\n"));
    EXPECT_EQ(total.load(), 5u * 2000);
    EXPECT_EQ(done.load(), 5u * 2000);
    EXPECT_TRUE(shallow.errorsAreFatal_);
  }
  r3dFileSystem deep;
  ASSERT_TRUE(deep.OpenArchive("VQ"));
  EXPECT_EQ(deep.buildVersion_, 0u);
  EXPECT_EQ(deep.GetNumFiles(), 4);
  EXPECT_EQ(deep.FindFile("f1"), nullptr);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(deep.CheckConsistency(true, nullptr, nullptr));
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("archive had 1 bad files\n"));
  r3dFileSystem after;
  ASSERT_TRUE(after.OpenArchive("VQ"));
  EXPECT_EQ(after.GetNumFiles(), 3);
  EXPECT_EQ(after.FindFile("f3"), nullptr);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(after.CheckConsistency(true, nullptr, nullptr));
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("archive Ok\n"));
}

// A volume cut short inside the last block: its marker still reads back,
// but the block ends past the file, and even the cheap check drops it.
TEST_F(FSMaintenance, ConsistencyDropsABlockCutOffByTheVolumesEnd) {
  r3dFileSystem fs;
  Name(fs);
  for (int i = 0; i < 3; ++i) Store(fs, ("f" + std::to_string(i)).c_str(), Text(i, 2000), false);
  fs.buildVersion_ = 1234;
  fs.CloseVolumes();
  fs.SaveFileList();
  ASSERT_EQ(truncate(Path("VQ_01.bin").c_str(), fs.FindFile("f2")->offset + 10), 0);

  r3dFileSystem shallow;
  ASSERT_TRUE(shallow.OpenArchive("VQ"));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(shallow.CheckConsistency(false, nullptr, nullptr));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_THAT(log, HasSubstr("FileSystem corrupt2, file: f2, volume:0, ends past the volume's end\n"));
  EXPECT_THAT(log, HasSubstr("archive had 1 bad files\n"));
  r3dFileSystem after;
  ASSERT_TRUE(after.OpenArchive("VQ"));
  EXPECT_EQ(after.buildVersion_, 0u);
  EXPECT_EQ(after.GetNumFiles(), 2);
  EXPECT_EQ(after.FindFile("f2"), nullptr);
  EXPECT_TRUE(after.CheckConsistency(true, nullptr, nullptr));
}

TEST_F(FSMaintenance, ConsistencyDeletesTheArchiveWhenAVolumeIsMissingOrNothingIsLeft) {
  {
    r3dFileSystem fs;
    Name(fs);
    StoreOneFilePerVolume(fs);
    fs.CloseVolumes();
    fs.SaveFileList();
    ASSERT_EQ(unlink(Path("VQ_01.bin").c_str()), 0);
    EXPECT_FALSE(fs.CheckConsistency(false, nullptr, nullptr));
    EXPECT_FALSE(mt::FileExists(Path("VQ_00.bin")));
    EXPECT_FALSE(mt::FileExists(Path("VQ_02.bin")));
  }
  r3dFileSystem fs;
  Name(fs);
  Store(fs, "only", "x", false);
  fs.CloseVolumes();
  fs.SaveFileList();
  mt::WriteFile(Path("VQ_01.bin"), "junk!");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(fs.CheckConsistency(false, nullptr, nullptr));
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("archive is corrupted\n"));
  EXPECT_FALSE(mt::FileExists(Path("VQ_00.bin")));
  EXPECT_EQ(fs.GetNumFiles(), 0);
}

TEST_F(FSMaintenance, ConsistencyStopsAtTheQuitRequestAndReportsNothingBad) {
  r3dFileSystem fs;
  Name(fs);
  for (int i = 0; i < 4; ++i) Store(fs, ("f" + std::to_string(i)).c_str(), "data", false);
  fs.CloseVolumes();
  fs.SaveFileList();
  mt::WriteFile(Path("VQ_01.bin"), std::string(64, 'X'));  // every marker bad
  gQuitRequested = true;
  std::atomic<uint64_t> total{0}, done{0};
  EXPECT_TRUE(fs.CheckConsistency(false, &total, &done));
  EXPECT_EQ(done.load(), 0u);
  EXPECT_EQ(total.load(), 16u);
  EXPECT_EQ(fs.GetNumFiles(), 4);
}

// The check takes the archive lock per entry, so look-ups and reads of
// other threads interleave with it; the sanitizer builds watch for races.
TEST_F(FSMaintenance, LookUpsOfAnotherThreadInterleaveWithACheck) {
  r3dFileSystem fs;
  Name(fs);
  for (int i = 0; i < 200; ++i) Store(fs, ("f" + std::to_string(i)).c_str(), Text(i, 3000));
  fs.CloseVolumes();
  fs.SaveFileList();
  std::atomic<bool> checking{true};
  std::atomic<int> found{0};
  std::thread reader([&] {
    while (checking.load()) {
      std::lock_guard<std::recursive_mutex> guard(r3dArchiveLock());
      for (int i = 0; i < 200; i += 17)
        if (fs.FindFile(("F" + std::to_string(i)).c_str())) found.fetch_add(1);
    }
  });
  std::atomic<uint64_t> total{0}, done{0};
  EXPECT_TRUE(fs.CheckConsistency(true, &total, &done));
  checking = false;
  reader.join();
  EXPECT_EQ(done.load(), total.load());
  EXPECT_EQ(found.load() % 12, 0);  // every pass found all twelve names
}
