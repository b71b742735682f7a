// Shared set-up of the archive tests: a fresh folder that is the current
// directory for the test (the archive and the log live there), the log
// mirrored to stdout so that a test can capture its lines, and helpers that
// store files through the archive's own write path.
#pragma once

#include "TestSupport.h"

#include "r3d.h"
#include "r3dFSCompress.h"
#include "r3dFSIO.h"
#include "r3dFileSystem.h"
#include "r3dInput.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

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
    r3dFileEntry* fe = fs.FindFile(name);
    if (!fe) fe = fs.AddFileEntry(name);
    std::string stored = data;
    if (compress) {
      uint8_t* z = nullptr;
      size_t zsize = 0;
      EXPECT_TRUE(r3dZCompress(data.data(), data.size(), &z, &zsize));
      stored.assign(reinterpret_cast<char*>(z), zsize);
      delete[] z;
    }
    fe->method = compress ? FS_METHOD_ZLIB : FS_METHOD_STORED;
    fe->size = static_cast<uint32_t>(data.size());
    fe->csize = static_cast<uint32_t>(stored.size());
    fe->crc32 = r3dCRC32(data.data(), data.size());
    int volume = -1;
    uint32_t offset = 0;
    EXPECT_TRUE(fs.AllocFileSpace(fe->csize, &volume, &offset));
    fe->volume = static_cast<uint8_t>(volume);
    fe->offset = offset;
    EXPECT_TRUE(fs.WriteFileData(*fe, stored.data(), fe->csize));
    return fe;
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
