// Ranged block fetches and whole-file downloads against a real nginx on
// loopback (the development stack's settings), with the launcher's client
// and, side by side, plain libcurl programs doing the same requests.
//
//   cmake --preset bench && cmake --build --preset bench
//   build-bench/bench/morvane_http_bench
#include "BenchMain.h"
#include "HttpDownload.h"
#include "NginxServer.h"
#include "ServerBench.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kVolumeSize = 256u << 20;  // one volume the ranges are taken from
constexpr size_t kWholeSize = 128u << 20;   // the whole-file download
constexpr int kRanges = 10000;

struct Range {
  uint32_t from, length;
};

// The server, its files and the ranges, made once per process.
struct Stage {
  mt::NginxServer server{mbench::ServerOptions()};
  std::vector<Range> ranges;
  mt::TempDir dir;
  std::string bundle;  // the system CA bundle plus the test CA

  Stage() {
    std::string data(kVolumeSize, '\0');
    std::mt19937 rng(7);
    for (auto& c : data) c = static_cast<char>(rng());
    server.Put("vq/VQ_01.bin", data);
    server.Put("vq/whole.bin", data.substr(0, kWholeSize));
    // Block sizes as a game's files have them: log-uniform 1 KiB .. 256 KiB.
    std::uniform_real_distribution<double> logSize(std::log(1024.0), std::log(262144.0));
    for (int i = 0; i < kRanges; ++i) {
      uint32_t len = static_cast<uint32_t>(std::exp(logSize(rng)));
      uint32_t from = static_cast<uint32_t>(rng() % (kVolumeSize - len));
      ranges.push_back({from, len});
    }
    bundle = dir / "bundle.pem";
    mt::WriteFile(bundle, mt::ReadFile("/etc/ssl/certs/ca-certificates.crt") +
                              mt::ReadFile(mt::NginxServer::TestCaDir() + "/ca.crt"));
  }
};

// Destroyed at exit, which stops nginx and removes the files.
Stage& TheStage() {
  static Stage stage;
  return stage;
}

// The launcher's path: a fresh HttpDownload per block over the thread's
// reused handle.
void BM_HttpDownloadRanges(benchmark::State& state) {
  Stage& s = TheStage();
  std::string url = state.range(0) ? s.server.HttpsUrl("/vq/VQ_01.bin") : s.server.HttpUrl("/vq/VQ_01.bin");
  size_t i = static_cast<size_t>(state.thread_index());
  uint64_t bytes = 0;
  for (auto _ : state) {
    const Range& r = s.ranges[i % s.ranges.size()];
    i += static_cast<size_t>(state.threads());
    HttpDownload dl;
    CkByteData out;
    if (!dl.Get(r.from, url.c_str(), out, r.length)) {
      state.SkipWithError("Get failed");
      break;
    }
    bytes += out.getSize();
  }
  mbench::Report(state, bytes);
}
BENCHMARK(BM_HttpDownloadRanges)->ArgName("https")->Arg(0)->Arg(1)->Threads(1)->Threads(3)->UseRealTime();

// Plain libcurl doing the same ranges: one easy handle per thread, reused
// (reuse = 1), or a new one per request (reuse = 0). `bundle` = 1 makes each
// new handle load the whole system CA bundle, as a default handle does.
void BM_PlainCurlRanges(benchmark::State& state) {
  Stage& s = TheStage();
  const bool reuse = state.range(0) != 0;
  const bool bundle = state.range(1) != 0;
  std::string url = s.server.HttpsUrl("/vq/VQ_01.bin");
  std::string ca = bundle ? s.bundle : mt::NginxServer::TestCaDir() + "/ca.crt";
  size_t i = static_cast<size_t>(state.thread_index());
  uint64_t bytes = 0;
  mbench::PlainCurl curl(reuse, ca);
  for (auto _ : state) {
    const Range& r = s.ranges[i % s.ranges.size()];
    i += static_cast<size_t>(state.threads());
    if (!curl.GetRange(url, r.from, r.from + r.length - 1, bytes)) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  mbench::Report(state, bytes);
}
BENCHMARK(BM_PlainCurlRanges)
    ->ArgNames({"reuse", "bundle"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Threads(3)
    ->UseRealTime();

// One whole file over HTTPS with HttpDownload, and the same with the curl
// program writing to /dev/null.
void BM_HttpDownloadWholeFile(benchmark::State& state) {
  Stage& s = TheStage();
  std::string url = s.server.HttpsUrl("/vq/whole.bin");
  uint64_t bytes = 0;
  for (auto _ : state) {
    HttpDownload dl;
    CkByteData out;
    if (!dl.Get(0, url.c_str(), out, 0) || out.getSize() != kWholeSize) {
      state.SkipWithError("Get failed");
      break;
    }
    bytes += out.getSize();
  }
  mbench::Report(state, bytes);
}
BENCHMARK(BM_HttpDownloadWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CurlProgramWholeFile(benchmark::State& state) {
  Stage& s = TheStage();
  std::string url = s.server.HttpsUrl("/vq/whole.bin");
  std::string ca = mt::NginxServer::TestCaDir() + "/ca.crt";
  uint64_t bytes = 0;
  for (auto _ : state) {
    mt::ProcResult r =
        mt::Run({"/usr/bin/curl", "-s", "-f", "--http1.1", "--cacert", ca, "-o", "/dev/null", url});
    if (r.exitCode != 0) {
      state.SkipWithError("curl failed");
      break;
    }
    bytes += kWholeSize;
  }
  mbench::Report(state, bytes);
}
BENCHMARK(BM_CurlProgramWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) { return mbench::RunInOwnFolder(argc, argv); }
