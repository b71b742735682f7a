// Verified block fetches from a published archive (r3dHttpFS::FetchFileData,
// the download workers' path) against a real nginx on loopback over HTTPS,
// with real corpora packed by vqpack, and side by side plain libcurl doing
// the same ranges with one reused handle per thread and with a new handle
// per request.
//
//   cmake --preset bench && cmake --build --preset bench
//   build-bench/bench/morvane_remote_bench --benchmark_min_time=3
//
// corpus 0: /usr/share/cmake-* (a few thousand small text files);
// corpus 1: /usr/share/locale (a few thousand message catalogues, larger).
#include "BenchMain.h"
#include "HttpDownload.h"
#include "NginxServer.h"
#include "ServerBench.h"
#include "TestSupport.h"
#include "r3dHttpFS.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::string CorpusFolder(int corpus) {
  if (corpus == 1) return std::filesystem::is_directory("/usr/share/locale") ? "/usr/share/locale" : "";
  for (const auto& e : std::filesystem::directory_iterator("/usr/share"))
    if (e.is_directory() && e.path().filename().string().rfind("cmake-", 0) == 0) return e.path().string();
  return "";
}

// One nginx, the corpus packed into it and the remote archive opened over
// HTTPS; made once per corpus and kept for the process.
struct Stage {
  mt::NginxServer server{mbench::ServerOptions()};
  r3dHttpFS remote;
  std::string error;
  uint64_t storedBytes = 0;

  explicit Stage(int corpus) {
    const std::string src = CorpusFolder(corpus);
    if (src.empty()) {
      error = "corpus folder missing";
      return;
    }
    mt::ProcResult p =
        mt::Run({mt::ToolPath("vqpack"), "build", "--src", src, "--out", server.Root() + "/vq/b",
                 "--build-time", "2026-12-22 10:30"},
                mt::ProcOptions{.cwd = "", .input = "", .env = {}, .timeout = std::chrono::minutes(5)});
    if (p.exitCode != 0) {
      error = "vqpack failed: " + p.err;
      return;
    }
    if (!remote.OpenFromWeb(server.HttpsUrl("/vq/b/VQ").c_str(), nullptr) || !remote.IsValid()) {
      error = "OpenFromWeb failed";
      return;
    }
    for (int i = 0; i < remote.GetNumFiles(); ++i) storedBytes += remote.GetFileEntry(i)->csize;
    std::fprintf(stderr, "corpus %d: %s, %d files, %llu stored bytes\n", corpus, src.c_str(),
                 remote.GetNumFiles(), static_cast<unsigned long long>(storedBytes));
  }
};

// The benchmark threads all ask at once; the first one builds the stage.
Stage& TheStage(int corpus) {
  static std::once_flag once[2];
  static Stage* stages[2] = {};
  std::call_once(once[corpus], [corpus] { stages[corpus] = new Stage(corpus); });
  return *stages[corpus];
}

// Shared by the benchmarks: thread t takes entries t, t + threads, ...
const r3dFileEntry* NextEntry(const Stage& s, size_t& i, const benchmark::State& state) {
  const r3dFileEntry* fe = s.remote.GetFileEntry(static_cast<int>(i % s.remote.GetNumFiles()));
  i += static_cast<size_t>(state.threads());
  return fe;
}

// What a download worker does per file: a fresh HttpDownload over the
// thread's reused connection, one Range request, the full check.
void BM_FetchFileData(benchmark::State& state) {
  Stage& s = TheStage(static_cast<int>(state.range(0)));
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  size_t i = static_cast<size_t>(state.thread_index());
  uint64_t bytes = 0;
  for (auto _ : state) {
    const r3dFileEntry* fe = NextEntry(s, i, state);
    CkByteData data;
    HttpDownload http;
    if (!s.remote.FetchFileData(data, http, fe)) {
      state.SkipWithError("FetchFileData failed");
      break;
    }
    bytes += data.getSize() + 4;
  }
  mbench::Report(state, bytes);
}
BENCHMARK(BM_FetchFileData)->ArgName("corpus")->Arg(0)->Arg(1)->Threads(3)->UseRealTime();

// The same ranges with plain libcurl and no checking: one handle per thread
// reset between requests (reuse = 1) or a new handle per request (reuse = 0),
// trusting only the test CA.
void BM_PlainCurlSameRanges(benchmark::State& state) {
  Stage& s = TheStage(static_cast<int>(state.range(0)));
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const bool reuse = state.range(1) != 0;
  const std::string ca = mt::NginxServer::TestCaDir() + "/ca.crt";
  std::vector<std::string> urls;
  for (int v = 0; v < R3D_FS_MAX_VOLUMES; ++v) urls.push_back(s.remote.GetVolumeUrl(v));
  size_t i = static_cast<size_t>(state.thread_index());
  uint64_t bytes = 0;
  mbench::PlainCurl curl(reuse, ca);
  for (auto _ : state) {
    const r3dFileEntry* fe = NextEntry(s, i, state);
    if (!curl.GetRange(urls[fe->volume], fe->offset, fe->offset + fe->csize + 3, bytes)) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  mbench::Report(state, bytes);
}
BENCHMARK(BM_PlainCurlSameRanges)
    ->ArgNames({"corpus", "reuse"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Threads(3)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return mbench::RunInOwnFolder(argc, argv); }
