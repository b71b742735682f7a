// Compaction against a plain copy of the same live bytes on the same disk.
// Builds an archive of MORVANE_BENCH_REBUILD_MB (default 1024) MiB of
// stored files, replaces 30 % of them (their old blocks become holes), then
// times Rebuild and, side by side, `cp` of a file holding just the live
// bytes followed by a sync of the copy (Rebuild syncs what it wrote too),
// and counts the list saves the compaction needed to stay crash-safe.
//   build-bench/bench/bench_RebuildBench            (folder: $TMPDIR or /tmp)
#include "ArchiveStore.h"  // header-only; the tests store files the same way
#include "OwnFolder.h"
#include "r3dFSIO.h"
#include "r3dFileSystem.h"

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int gListSaves = 0;

void Store(r3dFileSystem& fs, const std::string& name, const std::vector<uint8_t>& data) {
  mt::StoreFile(fs, name.c_str(), data.data(), data.size(), false);
}

}  // namespace

int main() {
  mbench::OwnFolder folder;
  const char* mbText = std::getenv("MORVANE_BENCH_REBUILD_MB");
  const uint64_t totalMb = mbText ? std::strtoull(mbText, nullptr, 10) : 1024;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvane-rebuild-XXXXXX";
  if (!mkdtemp(dir.data())) return 1;

  // Files of 16 KiB .. 2 MiB; 30 % of the stored bytes end up as holes.
  std::mt19937 rng(1);
  std::vector<uint8_t> pool(4 << 20);
  for (auto& b : pool) b = static_cast<uint8_t>(rng());
  r3dFileSystem fs;
  std::snprintf(fs.baseName_, sizeof(fs.baseName_), "%s/VQ", dir.c_str());
  std::vector<std::string> names;
  uint64_t written = 0;
  while (written < totalMb * 7 / 10 << 20) {
    size_t size = 16384 + rng() % (2 << 20);
    std::vector<uint8_t> data(pool.begin(), pool.begin() + static_cast<long>(size));
    data[0] = static_cast<uint8_t>(names.size());
    names.push_back("data\\f" + std::to_string(names.size()));
    Store(fs, names.back(), data);
    written += size;
  }
  // Replace files in random order until the holes are 30 % of all bytes.
  uint64_t holes = 0;
  while (holes < totalMb * 3 / 10 << 20) {
    const std::string& name = names[rng() % names.size()];
    r3dFileEntry* fe = fs.FindFile(name.c_str());
    holes += fe->csize + 4;
    std::vector<uint8_t> data(pool.begin(), pool.begin() + fe->csize);
    data[1] ^= 0xFF;
    Store(fs, name, data);
  }
  fs.CloseVolumes();
  fs.SaveFileList();
  uint64_t live = 0;
  for (int i = 0; i < fs.GetNumFiles(); ++i) live += fs.GetFileEntry(i)->csize + 4;
  std::printf("archive: %d files, %.0f MiB live, fragmentation %.3f\n", fs.GetNumFiles(), live / 1048576.0,
              fs.GetFragmentation());

  // The live bytes as one plain file, for cp.
  std::string src = dir + "/live.bin";
  int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (uint64_t left = live; left > 0;) {
    size_t n = left < pool.size() ? static_cast<size_t>(left) : pool.size();
    if (write(fd, pool.data(), n) != static_cast<ssize_t>(n)) return 1;
    left -= n;
  }
  fsync(fd);
  close(fd);

  std::string cp = "cp '" + src + "' '" + dir + "/copy.bin' && sync '" + dir + "/copy.bin'";
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(cp.c_str()) != 0) return 1;
  const double cpSeconds = Seconds(t0);

  // Every list save is a rename into place.
  r3dFSIO().rename = [](const char* from, const char* to) {
    ++gListSaves;
    return ::rename(from, to);
  };
  t0 = std::chrono::steady_clock::now();
  if (!fs.Rebuild(nullptr, nullptr)) return 1;
  const double rebuildSeconds = Seconds(t0);
  r3dFSResetIO();

  const double mib = live / 1048576.0;
  std::printf("cp + sync:  %.2f s, %.0f MiB/s\n", cpSeconds, mib / cpSeconds);
  std::printf("Rebuild:    %.2f s, %.0f MiB/s (%.0f %% of cp)\n", rebuildSeconds, mib / rebuildSeconds,
              100.0 * cpSeconds / rebuildSeconds);
  std::printf("list saves: %d\n", gListSaves);
  std::printf("fragmentation after: %.3f\n", fs.GetFragmentation());
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
