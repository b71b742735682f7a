// Shared set-up of the archive tests: a fresh folder that is the current
// directory for the test (the archive and the log live there), the log
// mirrored to stdout so that a test can capture its lines, and helpers that
// store files through the archive's own write path.
#pragma once

#include "ArchiveStore.h"
#include "TestSupport.h"

#include "r3d.h"
#include "r3dFSCompress.h"
#include "r3dFSIO.h"
#include "r3dFileSystem.h"
#include "r3dInput.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <string>

namespace mt {

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(oldCwd_, sizeof(oldCwd_)), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    gLogToConsole = true;
    gQuitRequested = false;
    r3dFSResetIO();
  }
  void TearDown() override {
    r3dFSResetIO();
    gQuitRequested = false;
    gLogToConsole = false;
    ASSERT_EQ(chdir(oldCwd_), 0);
  }

  // Stores `data` under `name`: zlib when `compress`, else stored, through
  // the same calls the updater makes for a downloaded block.
  static r3dFileEntry* Store(r3dFileSystem& fs, const char* name, const std::string& data,
                             bool compress = true) {
    r3dFileEntry* fe = StoreFile(fs, name, data.data(), data.size(), compress);
    EXPECT_TRUE(fe) << name;
    return fe;
  }

  // Names a new archive "VQ" in the test folder.
  static void Name(r3dFileSystem& fs) { std::strcpy(fs.baseName_, "VQ"); }

  // Makes the volumes 100 bytes and stores "a" and "b" (60 bytes each, not
  // packed), which take a volume each: VQ_01.bin and VQ_02.bin.
  static void StoreOneFilePerVolume(r3dFileSystem& fs) {
    fs.maxVolumeSize_ = 100;
    Store(fs, "a", std::string(60, 'a'), false);
    Store(fs, "b", std::string(60, 'b'), false);
  }

  // The size of a file on disk; all bits set when it is missing.
  static uint64_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : ~0ull;
  }

  // The file's bytes as the archive gives them back (volumes opened and
  // closed around the read).
  static std::string Read(r3dFileSystem& fs, const char* name) {
    const r3dFileEntry* fe = fs.FindFile(name);
    if (!fe) return "<missing>";
    fs.CloseVolumes();
    EXPECT_TRUE(fs.OpenVolumes(true, false));
    uint8_t* data = nullptr;
    uint32_t size = 0;
    std::string out = "<unreadable>";
    if (fs.GetFileData(fe, &data, &size)) out.assign(reinterpret_cast<char*>(data), size);
    delete[] data;
    fs.CloseVolumes();
    return out;
  }

  // Some bytes that compress, different per seed.
  static std::string Text(int seed, size_t size) {
    std::string s;
    s.reserve(size);
    uint32_t x = 2166136261u ^ static_cast<uint32_t>(seed);
    while (s.size() < size) {
      x = x * 1103515245u + 12345u;
      s += static_cast<char>('a' + (x >> 16) % 8);
    }
    return s;
  }

  std::string Path(const std::string& name) const { return dir_ / name; }

  TempDir dir_;

 private:
  char oldCwd_[4096] = {};
};

}  // namespace mt
