// Opening a large installed archive the way a start does, at 10 000 to
// 300 000 files: once (the published build is installed) or twice (an
// update: the reference and the work object). The time and the memory it
// adds per file, peak and kept.
//
//   cmake --preset bench && cmake --build --preset bench
//   build-bench/bench/bench_OpenScaleBench
//
// Each run opens in a forked child so the memory figures are that process's
// own: peak_B_per_file from VmHWM, kept_B_per_file from VmRSS with both
// objects open, each less the child's resident size before the opens.
#include "BenchMain.h"
#include "r3dFSCompress.h"
#include "r3dFileSystem.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

// A folder holding an archive of `files` small stored files, made once per
// count and removed at exit.
struct Archive {
  std::string dir;
  explicit Archive(int files) {
    const char* tmp = std::getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvane-openscale-XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    // Made in a child, so the heap it leaves behind is not what the opens
    // later reuse in place of fresh pages.
    pid_t child = fork();
    if (child != 0) {
      int status = 0;
      if (child < 0 || waitpid(child, &status, 0) != child || status != 0) std::abort();
      return;
    }
    r3dFileSystem fs;
    std::snprintf(fs.baseName_, sizeof(fs.baseName_), "%s", base().c_str());
    char data[64];
    for (int i = 0; i < files; ++i) {
      // Names of a game's depth and length: a few folders, ~45 characters.
      char name[128];
      std::snprintf(name, sizeof(name), "data\\objects\\set%03d\\group%02d\\item_%07d.sco", i % 997, i % 31,
                    i);
      int n = std::snprintf(data, sizeof(data), "file %d", i);
      r3dFileEntry fe(name);
      fe.method = FS_METHOD_STORED;
      fe.size = fe.csize = static_cast<uint32_t>(n);
      fe.crc32 = r3dCRC32(data, n);
      fs.StoreBlock(fe, data, fe.csize);
    }
    fs.CloseVolumes();
    fs.SaveFileList();
    _exit(0);
  }
  ~Archive() { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string base() const { return dir + "/VQ"; }
};

// A line "Name:   123 kB" of /proc/self/status, in bytes.
long StatusKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  const size_t len = std::strlen(field);
  while (std::fgets(line, sizeof(line), f)) {
    if (std::strncmp(line, field, len) == 0 && line[len] == ':') kb = std::atol(line + len + 1);
  }
  std::fclose(f);
  return kb * 1024;
}

struct Figures {
  double seconds;
  long peak, kept;
};

void BM_OpenInstalled(benchmark::State& state) {
  static std::map<int, std::unique_ptr<Archive>> made;
  const int files = static_cast<int>(state.range(0));
  const bool both = state.range(1) == 2;
  auto& archive = made[files];
  if (!archive) archive = std::make_unique<Archive>(files);

  double peak = 0, kept = 0;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      const long before = StatusKb("VmRSS");
      auto start = std::chrono::steady_clock::now();
      // Kept to the end: the child exits with both still open.
      auto* local = new r3dFileSystem;
      auto* work = new r3dFileSystem;
      bool ok = work->OpenArchive(archive->base().c_str()) &&
                (!both || local->OpenArchive(archive->base().c_str()));
      Figures f{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                StatusKb("VmHWM") - before, StatusKb("VmRSS") - before};
      if (!ok || work->GetNumFiles() != files) f.seconds = -1;
      if (write(fds[1], &f, sizeof(f)) != sizeof(f)) _exit(1);
      _exit(0);
    }
    close(fds[1]);
    Figures f{};
    ssize_t got = read(fds[0], &f, sizeof(f));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != sizeof(f) || f.seconds < 0) {
      state.SkipWithError("the archive did not open");
      return;
    }
    state.SetIterationTime(f.seconds);
    peak = static_cast<double>(f.peak) / files;
    kept = static_cast<double>(f.kept) / files;
  }
  state.counters["peak_B_per_file"] = peak;
  state.counters["kept_B_per_file"] = kept;
}
BENCHMARK(BM_OpenInstalled)
    ->ArgNames({"files", "views"})
    ->ArgsProduct({{10000, 100000, 300000}, {1, 2}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return mbench::RunInOwnFolder(argc, argv); }
