// Throughput of the archive's building blocks, each beside the same work
// done by zlib directly on the same buffers, and of storing and reading
// files through a real archive on disk.
//   build-bench/bench/bench_ArchiveBench [--benchmark_filter=...]
#include "ArchiveStore.h"  // header-only; the tests store files the same way
#include "BenchMain.h"
#include "r3dFSCompress.h"
#include "r3dFileSystem.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Text-like bytes (a few distinct words) that compress about 3:1.
std::vector<uint8_t> Sample(size_t size) {
  static const char* words[] = {"stone ", "river ", "tower ", "ember ", "vale ", "x1 ", "ore\n"};
  // The fixed seed makes Sample give the same bytes for the same size on each call, so a benchmark
  // and its zlib counterpart work on equal data.
  std::mt19937 rng(42);
  std::vector<uint8_t> v;
  v.reserve(size);
  while (v.size() < size) {
    const char* w = words[rng() % 7];
    for (const char* p = w; *p && v.size() < size; ++p) v.push_back(static_cast<uint8_t>(*p));
    // About one word in five is followed by a random byte, which breaks up the repeats. This push
    // has no size check: if the word just filled v to exactly `size`, v ends one byte longer, and
    // the resize below cuts it off.
    if (rng() % 5 == 0) v.push_back(static_cast<uint8_t>(rng()));
  }
  v.resize(size);
  return v;
}

constexpr size_t kBuf = 16 << 20;

void BM_r3dCRC32(benchmark::State& state) {
  auto data = Sample(kBuf);
  // The data is made before the loop and so is not timed. DoNotOptimize keeps the compiler from
  // dropping a call whose result nobody uses.
  for (auto _ : state) benchmark::DoNotOptimize(r3dCRC32(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_r3dCRC32);

void BM_zlib_crc32(benchmark::State& state) {
  auto data = Sample(kBuf);
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_zlib_crc32);

std::vector<uint8_t> Packed(const std::vector<uint8_t>& data) {
  // n goes in as the room available, the worst case for this input, and comes back as the packed
  // length, to which z is then cut.
  uLongf n = compressBound(data.size());
  std::vector<uint8_t> z(n);
  compress2(z.data(), &n, data.data(), data.size(), 9);
  z.resize(n);
  return z;
}

void BM_r3dZDecompress(benchmark::State& state) {
  auto data = Sample(kBuf);
  auto z = Packed(data);
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    size_t n = 0;
    if (!r3dZDecompress(z.data(), z.size(), out.size(), out.data(), &n)) state.SkipWithError("inflate");
    benchmark::DoNotOptimize(n);
  }
  // Counts the bytes that come out, not the packed ones read, so the rate compares directly with
  // BM_zlib_uncompress.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_r3dZDecompress);

void BM_zlib_uncompress(benchmark::State& state) {
  auto data = Sample(kBuf);
  auto z = Packed(data);
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    // Set anew each time, because uncompress reads n as the room in `out` and overwrites it with
    // the length produced.
    uLongf n = out.size();
    if (uncompress(out.data(), &n, z.data(), z.size()) != Z_OK) state.SkipWithError("inflate");
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_zlib_uncompress);

// A scratch folder for an archive, removed afterwards.
struct Scratch {
  std::string dir;
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvane-bench-XXXXXX";
    // mkdtemp replaces the X's inside dir itself, so from here on dir holds the real folder name.
    if (!mkdtemp(dir.data())) std::abort();
  }
  ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string base() const { return dir + "/VQ"; }
};

// Appending blocks of state.range(0) bytes (stored, as the updater writes a
// downloaded block), with a list save every 64 files.
void BM_ArchiveAdd(benchmark::State& state) {
  const size_t fileSize = static_cast<size_t>(state.range(0));
  auto data = Sample(fileSize);
  // All 256 files hold the same bytes, so one checksum, taken outside the timing, serves them all.
  const uint32_t crc = r3dCRC32(data.data(), data.size());
  for (auto _ : state) {
    state.PauseTiming();
    // A new folder and file system per iteration, so each one appends to an empty archive; the
    // setup is not timed.
    auto scratch = std::make_unique<Scratch>();
    auto owner = std::make_unique<r3dFileSystem>();
    r3dFileSystem& fs = *owner;
    std::snprintf(fs.baseName_, sizeof(fs.baseName_), "%s", scratch->base().c_str());
    state.ResumeTiming();
    for (int i = 0; i < 256; ++i) {
      std::string name = "data\\f" + std::to_string(i);
      r3dFileEntry fe(name.c_str());
      fe.method = FS_METHOD_STORED;
      fe.size = fe.csize = static_cast<uint32_t>(fileSize);
      fe.crc32 = crc;
      fs.StoreBlock(fe, data.data(), fe.csize);
      // True for i = 63, 127, 191 and 255: four saves per iteration, the last one after the final
      // file, so no entry is left unsaved.
      if (i % 64 == 63) {
        fs.CloseVolumes();
        fs.SaveFileList();
      }
    }
    state.PauseTiming();
    // The file system goes before the folder that holds its files.
    owner.reset();
    scratch.reset();
    state.ResumeTiming();
  }
  // With 64 KiB files an iteration counts 256 * 64 KiB = 16 MiB, with 1 MiB files 256 MiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 256 * fileSize));
}
BENCHMARK(BM_ArchiveAdd)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading every file back (mapping, inflating, CRC check).
void BM_ArchiveRead(benchmark::State& state) {
  const size_t fileSize = static_cast<size_t>(state.range(0));
  auto data = Sample(fileSize);
  auto z = Packed(data);
  // Declared before fs, so it is destroyed after it and the folder outlives the file system using
  // it.
  Scratch scratch;
  r3dFileSystem fs;
  std::snprintf(fs.baseName_, sizeof(fs.baseName_), "%s", scratch.base().c_str());
  for (int i = 0; i < 256; ++i) {
    std::string name = "data\\f" + std::to_string(i);
    r3dFileEntry fe(name.c_str());
    fe.method = FS_METHOD_ZLIB;
    fe.size = static_cast<uint32_t>(fileSize);
    fe.csize = static_cast<uint32_t>(z.size());
    // The checksum and `size` describe the unpacked data, while `csize` and the block stored are
    // the packed form.
    fe.crc32 = r3dCRC32(data.data(), data.size());
    fs.StoreBlock(fe, z.data(), fe.csize);
  }
  fs.CloseVolumes();
  fs.OpenVolumes(true, true);
  for (auto _ : state) {
    for (int i = 0; i < fs.GetNumFiles(); ++i) {
      uint8_t* out = nullptr;
      uint32_t n = 0;
      if (!fs.GetFileData(fs.GetFileEntry(i), &out, &n)) state.SkipWithError("read");
      // The buffer from GetFileData is the caller's to free; out starts as null, so the delete is
      // harmless if none was set.
      delete[] out;
    }
  }
  // Unpacked bytes again, though fewer are read from the archive.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 256 * fileSize));
}
BENCHMARK(BM_ArchiveRead)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return mbench::RunInOwnFolder(argc, argv); }
