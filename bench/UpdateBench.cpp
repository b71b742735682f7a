// The whole update, end to end: the real launcher in console mode against
// nginx on loopback over HTTPS, beside anchors measured in the same run:
//  - the same work done plainly: libcurl fetching the same ranges with three
//    threads and reused connections, each block inflated and CRC-checked
//    (libdeflate, as the launcher does; a second row with zlib), then
//    appended to one file that is synced at the end;
//  - the ranged transfer alone, and one plain `curl` of the whole volumes
//    (the plain transfer of the same bytes); aria2c -x3 when installed.
// The incremental update's anchor is a process of its own (this program
// with --same-work-process): its clock starts where the launcher's does, at
// the process start, and takes in fetching and parsing both published
// lists before the increment's blocks.
//
//   cmake --preset bench && cmake --build --preset bench
//   build-bench/bench/morvane_update_bench
//
// Each benchmark runs its contenders over MORVANE_BENCH_ROUNDS rounds
// (default 5), each round starting with the next contender (so none always
// runs first on a cold cache or last on a warm one), with a `sync` before
// every run so that one run's dirty pages are not written back in the next
// one's time; it prints a table of medians and ranges to stderr.
//
// The corpus is the folder MORVANE_BENCH_CORPUS (bench/make_corpus.sh makes a
// game-like one; bench/update_table.sh makes it and runs this), else real
// files from /usr/share or MORVANE_BENCH_SRC (MORVANE_BENCH_MB, default 1024,
// caps it), packed with vqpack; a second build changes 5 % of the files and
// removes 2 %; a third has 10 000 files of 1-8 KiB. Publishing the second
// build is timed against tar | pigz -9 over the same folder. Two builds of
// tiny files (256 B-4 KiB) show the cost per file: 100 000 of them are
// updated from nothing beside the pipeline, and 300 000 are installed once
// so that the launcher's start with nothing to do can be timed on them
// (MORVANE_BENCH_SCALE=0 leaves both out for a quick run). At the end a table
// gives the figures that matter, each beside its goal, met or NOT met.
//
// Memory goals: the full update's peak may be at most 128 MiB above what
// the lists alone hold, which is the launcher's base (the peak of its run
// with nothing to do on the 10 000-file build: the process, its libraries,
// TLS, one small list) plus three loaded copies of the build's list (the
// published one, the reference and the work archive), each measured as the
// resident growth of loading it here. Memory per file is read on the
// 100 000 tiny files, where blocks weigh nothing: the whole peak over the
// files, below 1 KiB.
//
// The process takes a network namespace of its own so that nginx can
// listen on the ports the development launcher is built for.
//
// MORVANE_BENCH_WRAP puts a command before each launcher run, for a look
// inside: MORVANE_BENCH_WRAP="perf record -g -o /tmp/launcher.data", or
// "/usr/bin/time -a -o /tmp/launcher-times.txt".
#include "NginxServer.h"
#include "OwnFolder.h"
#include "TestSupport.h"
#include "r3dFileSystem.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <libdeflate.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Build {
  std::string name;  // "b1": full archive at /vq/data/<name>/VQ
  std::string inc;   // "" or the incremental archive's folder
  uint64_t storedBytes = 0;
  int files = 0;
  // Resident bytes one loaded copy of the build's list takes (entries,
  // name index, keys), measured as this process grows when it loads it.
  uint64_t listBytes = 0;
};

// This process's resident bytes (/proc/self/statm), 0 when unknown.
uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// 0 in MORVANE_BENCH_SCALE leaves out the builds of 100 000 and 300 000 files.
bool BigScales() {
  const char* v = std::getenv("MORVANE_BENCH_SCALE");
  return !v || std::strcmp(v, "0") != 0;
}

// vqpack's default thread count, which the pigz anchor gets too.
unsigned PackJobs() { return std::min(16u, std::max(1u, std::thread::hardware_concurrency())); }

// `count` files of 256 B-4 KiB of numbered text lines (so they compress as a
// game's small text files do), a thousand to a folder; each folder's content
// depends only on the seed and the folder's number. The folders are written
// by a few threads, each file with one open and one write: at 300 000 files
// the writing is a part of the stage's cost worth keeping small.
bool WriteTinyFiles(const std::string& dir, int count, unsigned seed) {
  constexpr int kPerFolder = 1000;
  const int folders = (count + kPerFolder - 1) / kPerFolder;
  std::atomic<int> nextFolder{0};
  std::atomic<bool> failed{false};
  auto writer = [&] {
    std::string text;
    char line[96];
    for (int d; (d = nextFolder++) < folders && !failed;) {
      std::mt19937 gen(seed + static_cast<unsigned>(d));
      const std::string folder = dir + "/d" + std::to_string(d);
      std::error_code ec;
      fs::create_directories(folder, ec);
      for (int i = d * kPerFolder; i < std::min(count, (d + 1) * kPerFolder); ++i) {
        const size_t size = 256 + gen() % 3841;
        text.clear();
        while (text.size() < size)
          text.append(line, static_cast<size_t>(std::snprintf(line, sizeof(line), "tiny file %d line %u\n", i,
                                                              static_cast<unsigned>(gen() % 1000))));
        text.resize(size);
        const std::string path = folder + "/t" + std::to_string(i) + ".txt";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, text.data(), size) != static_cast<ssize_t>(size)) failed = true;
        if (fd >= 0) close(fd);
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::min(4u, PackJobs()); ++t) threads.emplace_back(writer);
  for (std::thread& t : threads) t.join();
  return !failed;
}

struct Stage {
  mt::NginxServer server{[] {
    mt::NginxOptions o;
    o.httpPort = 8080;
    o.httpsPort = 8443;
    o.workers = 4;
    return o;
  }()};
  mt::TempDir work;
  Build full, incremental, small;
  std::string src_;  // the second build's files
  std::string error;
  std::map<int, Build> tinyBuilds_;
  mt::TempDir bigInstall;  // the 300 000-file build, installed once

  Stage() {
    const std::string src = work / "src";
    const char* corpus = std::getenv("MORVANE_BENCH_CORPUS");
    if (corpus && *corpus)
      fs::copy(corpus, src, fs::copy_options::recursive);
    else
      CopyCorpus(src);
    src_ = src;
    fs::create_directories(server.Root() + "/vq/updater");
    mt::WriteFile(server.Root() + "/vq/updater/vqupd.xml",
                  "<p><u url=\"http://localhost:8080/none\" crc=\"1\" ver=\"0.1.0\" size=\"1\"/></p>\n");
    full = Pack(src, "b1", "2026-12-22 10:30");
    ChangeCorpus(src);
    incremental = Pack(src, "b2", "2026-12-22 11:30", "b1", "i2");
    const std::string tiny = work / "small";
    std::mt19937 gen(7);
    for (int i = 0; i < 10000; ++i) {
      std::string text;
      const size_t size = 1024 + gen() % 7168;
      while (text.size() < size)
        text += "small file " + std::to_string(i) + " line " + std::to_string(gen() % 1000) + "\n";
      text.resize(size);
      const std::string folder = tiny + "/d" + std::to_string(i / 500);
      fs::create_directories(folder);
      mt::WriteFile(folder + "/f" + std::to_string(i) + ".txt", text);
    }
    small = Pack(tiny, "b3", "2026-12-22 12:30");
  }

  // The tiny-file builds, made on first use and kept to the process end.
  const Build& Tiny(int count) {
    auto it = tinyBuilds_.find(count);
    if (it != tinyBuilds_.end()) return it->second;
    const std::string src = work / ("tiny" + std::to_string(count));
    const auto start = std::chrono::steady_clock::now();
    Build b;
    if (!WriteTinyFiles(src, count, static_cast<unsigned>(count))) {
      error = "cannot write the tiny files";
    } else {
      const auto written = std::chrono::steady_clock::now();
      b = Pack(src, "t" + std::to_string(count), "2026-12-22 13:30", "", "", PackJobs());
      std::fprintf(stderr, "t%d: written in %.1f s, packed in %.1f s\n", count,
                   std::chrono::duration<double>(written - start).count(),
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count());
    }
    // The published files are all the launcher needs.
    std::error_code ec;
    fs::remove_all(src, ec);
    return tinyBuilds_.emplace(count, b).first->second;
  }

  // Regular files of /usr/share (or of the folder MORVANE_BENCH_SRC names)
  // up to the budget, skipping names that an archive cannot hold next to an
  // earlier one.
  void CopyCorpus(const std::string& dest) {
    const char* from = std::getenv("MORVANE_BENCH_SRC");
    const std::string root = from && *from ? from : "/usr/share";
    const char* mb = std::getenv("MORVANE_BENCH_MB");
    const uint64_t budget = (mb ? std::strtoull(mb, nullptr, 10) : 1024) << 20;
    uint64_t total = 0;
    std::set<std::string> seen;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator() && total < budget; it.increment(ec)) {
      if (ec || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      std::string rel = fs::relative(it->path(), root).string();
      std::string key = rel;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (rel.find_first_of("\\:") != std::string::npos || !seen.insert(key).second) continue;
      const uint64_t size = it->file_size(ec);
      if (ec || total + size > budget) continue;
      fs::create_directories(fs::path(dest + "/" + rel).parent_path());
      if (fs::copy_file(it->path(), dest + "/" + rel, ec)) total += size;
    }
  }

  void ChangeCorpus(const std::string& src) {
    std::mt19937 gen(11);
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(src))
      if (e.is_regular_file()) files.push_back(e.path());
    for (const fs::path& p : files) {
      const unsigned roll = gen() % 100;
      if (roll < 2) {
        fs::remove(p);
      } else if (roll < 7) {
        std::ofstream(p, std::ios::app) << "\nchanged for the next build\n";
      }
    }
  }

  Build Pack(const std::string& src, const std::string& name, const std::string& time,
             const std::string& prev = "", const std::string& inc = "", unsigned jobs = 0) {
    Build b{name, inc};
    const std::string data = server.Root() + "/vq/data/";
    std::vector<std::string> cmd = {mt::ToolPath("vqpack"),
                                    "build",
                                    "--src",
                                    src,
                                    "--out",
                                    data + name,
                                    "--build-time",
                                    time,
                                    "--no-progress",
                                    "--base-url",
                                    server.HttpsUrl("/vq/data/" + name),
                                    "--xml",
                                    data + name + ".xml"};
    if (!prev.empty())
      cmd.insert(cmd.end(), {"--prev", data + prev, "--inc-out", data + inc, "--inc-url",
                             server.HttpsUrl("/vq/data/" + inc)});
    if (jobs > 0) cmd.insert(cmd.end(), {"--jobs", std::to_string(jobs)});
    mt::ProcOptions o;
    o.timeout = std::chrono::minutes(20);
    mt::ProcResult p = mt::Run(cmd, o);
    if (p.exitCode != 0) error = "vqpack failed: " + p.err;
    const uint64_t before = ResidentBytes();
    r3dFileSystem list;
    list.OpenArchive((data + name + "/VQ").c_str());
    const uint64_t after = ResidentBytes();
    b.listBytes = after > before ? after - before : 0;
    for (int i = 0; i < list.GetNumFiles(); ++i) b.storedBytes += list.GetFileEntry(i)->csize;
    b.files = list.GetNumFiles();
    std::fprintf(stderr, "%s: %d files, %llu stored bytes\n", name.c_str(), b.files,
                 static_cast<unsigned long long>(b.storedBytes));
    return b;
  }

  void Publish(const Build& b) {
    fs::copy_file(server.Root() + "/vq/data/" + b.name + ".xml", server.Root() + "/vq/data/vq.xml",
                  fs::copy_options::overwrite_existing);
  }
};

// Made on first use; main ends it, which removes its folders and stops nginx.
Stage*& StagePointer() {
  static Stage* stage = nullptr;
  return stage;
}
Stage& TheStage() {
  if (!StagePointer()) StagePointer() = new Stage;
  return *StagePointer();
}

// One timed run of a contender.
struct Run {
  double seconds = 0;
  long maxRssKiB = 0;
  std::string error;  // "" when the run did its work
  // A launcher run's time by its own log: before the downloads start, the
  // downloads with the stores, after them up to "Update ok", and the rest of
  // the wall time (starting the process, its first log line, exiting).
  // Negative when the log does not show them.
  double phases[4] = {-1, -1, -1, -1};
};

// The stamp ("SSSSSS.mmm| text") of the last log line that is `text`, or -1.
double LogStamp(const std::string& log, const std::string& text) {
  const size_t at = log.rfind("| " + text + "\n");
  if (at == std::string::npos) return -1;
  const size_t line = log.rfind('\n', at);
  return std::strtod(log.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr);
}

void ReadPhases(const std::string& log, Run& run) {
  const double started = LogStamp(log, "Processing updates");
  const double stored = LogStamp(log, "Processing updates - finished");
  const double ok = LogStamp(log, "Update ok");
  if (started < 0 || ok < 0) return;
  // With nothing to download there is no "finished" line: no download phase.
  const double downloaded = stored < 0 ? started : stored;
  run.phases[0] = started;
  run.phases[1] = downloaded - started;
  run.phases[2] = ok - downloaded;
  run.phases[3] = run.seconds - ok;
}

// A child's peak memory counts the pages of the process it was forked from,
// so the launcher is started by a small helper forked before the corpus and
// the lists are loaded: its requests are a folder, its answer the peak.
struct Spawner {
  int request[2] = {-1, -1};
  int answer[2] = {-1, -1};
};
Spawner& TheSpawner() {
  static Spawner s;
  return s;
}

[[noreturn]] void SpawnerLoop(int in, int out) {
  char dir[4096];
  for (;;) {
    uint32_t n = 0;
    if (read(in, &n, sizeof(n)) != sizeof(n) || n >= sizeof(dir) ||
        read(in, dir, n) != static_cast<ssize_t>(n))
      _exit(0);
    dir[n] = 0;
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir) != 0) _exit(127);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      const std::string launcher = mt::LauncherPath();
      if (const char* wrap = std::getenv("MORVANE_BENCH_WRAP"); wrap && *wrap)
        execl("/bin/sh", "sh", "-c", "exec $0 \"$1\" -cmdLine", wrap, launcher.c_str(),
              static_cast<char*>(nullptr));
      execl(launcher.c_str(), launcher.c_str(), "-cmdLine", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage = {};
    wait4(pid, &status, 0, &usage);
    long peak = usage.ru_maxrss;
    if (write(out, &peak, sizeof(peak)) != sizeof(peak)) _exit(0);
  }
}

bool StartSpawner() {
  Spawner& s = TheSpawner();
  if (pipe(s.request) != 0 || pipe(s.answer) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(s.request[1]);
    close(s.answer[0]);
    SpawnerLoop(s.request[0], s.answer[1]);
  }
  close(s.request[0]);
  close(s.answer[1]);
  return true;
}

// Runs the launcher in `dir` and measures wall time and peak memory.
Run RunLauncher(const std::string& dir) {
  Run f;
  Spawner& s = TheSpawner();
  const auto start = std::chrono::steady_clock::now();
  const uint32_t n = static_cast<uint32_t>(dir.size());
  long peak = 0;
  if (write(s.request[1], &n, sizeof(n)) != sizeof(n) ||
      write(s.request[1], dir.data(), n) != static_cast<ssize_t>(n) ||
      read(s.answer[0], &peak, sizeof(peak)) != sizeof(peak)) {
    f.error = "the launcher could not be started";
    return f;
  }
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.maxRssKiB = peak;
  const std::string log = mt::ReadFile(dir + "/r3dlog.txt");
  if (log.find("Update ok") == std::string::npos) f.error = "the update did not end with Update ok";
  ReadPhases(log, f);
  // The log's time stamps tell where a run's time went; MORVANE_BENCH_LOGS
  // names a folder that keeps each run's log.
  if (const char* keep = std::getenv("MORVANE_BENCH_LOGS")) {
    static int run = 0;
    mt::WriteFile(std::string(keep) + "/r3dlog-" + std::to_string(++run) + ".txt", log);
  }
  return f;
}

// From an empty install folder to build `b`.
Run LauncherFromEmpty(Stage& s, const Build& b) {
  mt::TempDir install;
  s.Publish(b);
  return RunLauncher(install.path());
}

size_t Collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// How the same-work pipeline checks a block.
enum class Check {
  NONE,        // the ranges are only transferred
  ZLIB,        // zlib's inflate and CRC-32
  LIBDEFLATE,  // libdeflate's, as the launcher checks
};

// Fetches `url` whole over `h` into `body`.
bool FetchWhole(CURL* h, const std::string& url, const std::string& ca, std::string* body) {
  body->clear();
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
  long status = 0;
  return curl_easy_perform(h) == CURLE_OK &&
         curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
}

// The same work as the launcher's, done plainly, for the archive at `base`
// (https URL of ".../VQ"): its ranges in list order over three threads with
// one reused libcurl handle each; unless `check` is NONE each block is
// inflated to the exact size and CRC-checked, then appended to one file
// (under a lock, as a single writer would) that is synced to the disk before
// the clock stops, as the launcher syncs its volumes. The list is read from
// `localList` (a base path on disk) before the clock starts, or, when that
// is empty, fetched from `base` and parsed in the clock, after the lists
// `otherLists` (URLs) the launcher fetches and parses too.
Run SameWork(const std::string& base, const std::string& localList,
             const std::vector<std::string>& otherLists, Check check, const std::string& ca) {
  Run run;
  r3dFileSystem list;
  if (!localList.empty()) list.OpenArchive(localList.c_str());
  mt::TempDir out;
  const std::string sinkPath = out / "volume";
  const int sink = open(sinkPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::mutex sinkLock;
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<r3dFileSystem>> others;
  if (localList.empty()) {
    CURL* h = curl_easy_init();
    std::string body;
    for (const std::string& url : otherLists) {
      others.push_back(std::make_unique<r3dFileSystem>());
      if (!FetchWhole(h, url, ca, &body) ||
          !others.back()->LoadFileList(body.data(), body.size(), url.c_str()))
        failed = true;
    }
    const std::string url = base + "_00.bin";
    if (!FetchWhole(h, url, ca, &body) || !list.LoadFileList(body.data(), body.size(), url.c_str()))
      failed = true;
    curl_easy_cleanup(h);
  }
  auto worker = [&] {
    CURL* h = curl_easy_init();
    libdeflate_decompressor* d = check == Check::LIBDEFLATE ? libdeflate_alloc_decompressor() : nullptr;
    std::string body;
    std::vector<unsigned char> plain;
    for (int i; !failed && (i = next++) < list.GetNumFiles();) {
      const r3dFileEntry* fe = list.GetFileEntry(i);
      char url[600], range[64];
      std::snprintf(url, sizeof(url), "%s_%02d.bin", base.c_str(), fe->volume + 1);
      std::snprintf(range, sizeof(range), "%u-%u", uint32_t{fe->offset}, fe->offset + fe->csize + 3);
      body.clear();
      curl_easy_reset(h);
      curl_easy_setopt(h, CURLOPT_URL, url);
      curl_easy_setopt(h, CURLOPT_RANGE, range);
      curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
      if (curl_easy_perform(h) != CURLE_OK || body.size() != fe->csize + 4u) {
        failed = true;
        break;
      }
      if (check == Check::NONE) continue;
      if (plain.size() < fe->size + 1u) plain.resize(fe->size + 1u);
      const auto* stored = reinterpret_cast<const unsigned char*>(body.data() + 4);
      if (check == Check::ZLIB) {
        uLongf size = fe->size;
        if (fe->method == 2) {
          if (uncompress(plain.data(), &size, stored, fe->csize) != Z_OK || size != fe->size) failed = true;
        } else {
          std::memcpy(plain.data(), stored, fe->csize);
        }
        if (crc32(0, plain.data(), fe->size) != fe->crc32) failed = true;
      } else {
        size_t size = fe->size;
        if (fe->method == 2) {
          if (libdeflate_zlib_decompress(d, stored, fe->csize, plain.data(), fe->size, &size) !=
                  LIBDEFLATE_SUCCESS ||
              size != fe->size)
            failed = true;
        } else {
          std::memcpy(plain.data(), stored, fe->csize);
        }
        if (libdeflate_crc32(0, plain.data(), fe->size) != fe->crc32) failed = true;
      }
      std::lock_guard<std::mutex> guard(sinkLock);
      if (write(sink, body.data(), body.size()) != static_cast<ssize_t>(body.size())) failed = true;
    }
    if (d) libdeflate_free_decompressor(d);
    curl_easy_cleanup(h);
  };
  std::thread t[3] = {std::thread(worker), std::thread(worker), std::thread(worker)};
  for (std::thread& x : t) x.join();
  if (check != Check::NONE && fsync(sink) != 0) failed = true;
  close(sink);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (sink < 0 || failed || list.GetNumFiles() == 0) run.error = "a list or a range failed";
  return run;
}

// The same work for build `b` in this process, its list read beforehand.
Run PlainCurl(Stage& s, const Build& b, Check check) {
  return SameWork(s.server.HttpsUrl("/vq/data/" + b.name + "/VQ"),
                  s.server.Root() + "/vq/data/" + b.name + "/VQ", {}, check,
                  mt::NginxServer::TestCaDir() + "/ca.crt");
}

// The switch that makes this program the incremental update's anchor
// process: --same-work-process BASE CA [LIST_URL...].
constexpr char kSameWorkSwitch[] = "--same-work-process";

// The incremental update's anchor: this program started afresh, fetching and
// parsing the full build's list and the increment's, then the increment's
// blocks with libdeflate; timed from the start of the process to its end,
// as the launcher is.
Run SameWorkProcess(Stage& s, const Build& b) {
  Run run;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) {
    run.error = "cannot find this program";
    return run;
  }
  self[n] = 0;
  mt::ProcOptions o;
  o.timeout = std::chrono::minutes(20);
  const auto start = std::chrono::steady_clock::now();
  mt::ProcResult p = mt::Run(
      {self, kSameWorkSwitch, s.server.HttpsUrl("/vq/data/" + b.inc + "/VQ"),
       mt::NginxServer::TestCaDir() + "/ca.crt", s.server.HttpsUrl("/vq/data/" + b.name + "/VQ_00.bin")},
      o);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (p.exitCode != 0) run.error = "the anchor process failed: " + p.err;
  return run;
}

int SameWorkMain(int argc, char** argv) {
  if (argc < 4) return 2;
  std::vector<std::string> lists(argv + 4, argv + argc);
  const Run run = SameWork(argv[2], "", lists, Check::LIBDEFLATE, argv[3]);
  if (!run.error.empty()) std::fprintf(stderr, "%s\n", run.error.c_str());
  return run.error.empty() ? 0 : 1;
}

// The volumes of build `b` fetched whole by one plain `curl`, one after the
// other over one connection: the plain transfer of the same bytes, checking
// nothing.
Run CurlVolumes(Stage& s, const Build& b) {
  Run run;
  mt::TempDir out;
  std::vector<std::string> cmd = {"/usr/bin/env",
                                  "curl",
                                  "--silent",
                                  "--show-error",
                                  "--fail",
                                  "--cacert",
                                  mt::NginxServer::TestCaDir() + "/ca.crt",
                                  "--output-dir",
                                  out.path(),
                                  "--remote-name-all"};
  for (int v = 1; v <= R3D_FS_MAX_VOLUMES; ++v) {
    char name[32];
    std::snprintf(name, sizeof(name), "VQ_%02d.bin", v);
    if (!fs::exists(s.server.Root() + "/vq/data/" + b.name + "/" + name)) break;
    cmd.push_back(s.server.HttpsUrl("/vq/data/" + b.name + "/") + name);
  }
  mt::ProcOptions o;
  o.timeout = std::chrono::minutes(10);
  const auto start = std::chrono::steady_clock::now();
  mt::ProcResult p = mt::Run(cmd, o);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (p.exitCode != 0) run.error = "curl failed: " + p.out + p.err;
  return run;
}

// The volumes of build `b` downloaded whole by aria2c with three connections
// each: the plain transfer of the same bytes by a download tool, verifying
// nothing.
Run Aria2Volumes(Stage& s, const Build& b) {
  Run run;
  std::vector<std::string> urls;
  for (int v = 1; v <= R3D_FS_MAX_VOLUMES; ++v) {
    char name[32];
    std::snprintf(name, sizeof(name), "VQ_%02d.bin", v);
    if (!fs::exists(s.server.Root() + "/vq/data/" + b.name + "/" + name)) break;
    urls.push_back(s.server.HttpsUrl("/vq/data/" + b.name + "/") + name);
  }
  mt::TempDir out;
  std::vector<std::string> cmd = {"/usr/bin/env",
                                  "aria2c",
                                  "-x3",
                                  "-s3",
                                  "--disable-ipv6=true",
                                  "--async-dns=false",
                                  "--summary-interval=0",
                                  "--console-log-level=error",
                                  "--allow-overwrite=true",
                                  "--ca-certificate=" + mt::NginxServer::TestCaDir() + "/ca.crt",
                                  "-d",
                                  out.path()};
  cmd.insert(cmd.end(), urls.begin(), urls.end());
  mt::ProcOptions o;
  o.timeout = std::chrono::minutes(10);
  const auto start = std::chrono::steady_clock::now();
  mt::ProcResult p = mt::Run(cmd, o);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (p.exitCode != 0) run.error = "aria2c failed: " + p.out + p.err;
  return run;
}

bool HaveAria2() { return system("command -v aria2c >/dev/null 2>&1") == 0; }

int Rounds() {
  const char* r = std::getenv("MORVANE_BENCH_ROUNDS");
  const int n = r ? std::atoi(r) : 5;
  return n > 0 ? n : 1;
}

// Medians of the last Alternate runs, by title and contender, for the goals.
std::map<std::string, std::map<std::string, double>>& Medians() {
  static std::map<std::string, std::map<std::string, double>> m;
  return m;
}

// The measured contender's peak memory of each Alternate run by title, with
// the build it ran on, for the goals.
struct Peak {
  double bytes = 0;
  Build build;
};
// The launcher's median download phase (the downloads and stores, by its
// log), by title.
std::map<std::string, double>& Downloads() {
  static std::map<std::string, double> d;
  return d;
}

std::map<std::string, Peak>& Peaks() {
  static std::map<std::string, Peak> m;
  return m;
}

struct Contender {
  std::string name;
  std::function<Run()> run;
};

// Runs the contenders one after another, round after round, each round
// starting one contender further on, so that a slow spell of the machine or
// a cache warmed by the run before falls on all of them alike; then reports
// each one's median and range. The first contender is the one measured: its median is
// the benchmark's time, and the table gives it as a ratio of each other one.
void Alternate(benchmark::State& state, const char* title, const Build& b,
               const std::vector<Contender>& contenders) {
  const int rounds = Rounds();
  std::vector<std::vector<double>> times(contenders.size());
  std::vector<double> phases[4];  // the first contender's, when it is a launcher
  long rss = 0;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      for (size_t k = 0; k < contenders.size(); ++k) {
        const size_t c = (static_cast<size_t>(r) + k) % contenders.size();
        // The last run's dirty pages are written back outside the next
        // one's time.
        sync();
        const Run run = contenders[c].run();
        if (!run.error.empty()) return state.SkipWithError((contenders[c].name + ": " + run.error).c_str());
        times[c].push_back(run.seconds);
        if (c == 0) rss = std::max(rss, run.maxRssKiB);
        if (c == 0 && run.phases[0] >= 0)
          for (int p = 0; p < 4; ++p) phases[p].push_back(run.phases[p]);
      }
    }
    auto median = [](std::vector<double>& t) {
      std::sort(t.begin(), t.end());
      return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    };
    std::vector<double> medians;
    for (std::vector<double>& t : times) medians.push_back(median(t));
    state.SetIterationTime(medians[0]);
    std::fprintf(stderr, "\n%s: %d files, %.1f MB stored, %d rounds\n", title, b.files,
                 static_cast<double>(b.storedBytes) / 1e6, rounds);
    std::fprintf(stderr, "  %-40s %9s  %-19s %s\n", "contender", "median s", "range s", "first/this");
    for (size_t c = 0; c < contenders.size(); ++c) {
      std::fprintf(stderr, "  %-40s %9.3f  [%.3f-%.3f]  %6.2f\n", contenders[c].name.c_str(), medians[c],
                   times[c].front(), times[c].back(), medians[0] / medians[c]);
      state.counters[contenders[c].name + "_s"] = benchmark::Counter(medians[c]);
      Medians()[title][contenders[c].name] = medians[c];
    }
    state.counters["rss_MiB"] = benchmark::Counter(rss / 1024.0);
    state.counters["rss_B_per_file"] = benchmark::Counter(rss * 1024.0 / std::max(1, b.files));
    if (!phases[0].empty()) {
      double m[4];
      for (int p = 0; p < 4; ++p) m[p] = median(phases[p]);
      std::fprintf(stderr,
                   "  %s by its log (medians): %.3f s before the downloads, %.3f s downloading and storing, "
                   "%.3f s after them, %.3f s starting and ending the process\n",
                   contenders[0].name.c_str(), m[0], m[1], m[2], m[3]);
      Downloads()[title] = m[1];
    }
    // Only a launcher run reports its peak.
    if (rss > 0) {
      Peaks()[title] = {rss * 1024.0, b};
      std::fprintf(stderr, "  %s peak memory %.1f MiB, %.0f B per file\n", contenders[0].name.c_str(),
                   rss / 1024.0, rss * 1024.0 / std::max(1, b.files));
    }
  }
}

// From an empty install folder to the corpus, beside the same-work pipeline
// (libdeflate, then zlib), the transfer alone, one plain curl of the volumes
// and a download tool fetching them whole.
void BM_FullUpdate(benchmark::State& state) {
  Stage& s = TheStage();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  std::vector<Contender> c = {
      {"launcher", [&] { return LauncherFromEmpty(s, s.full); }},
      {"pipeline_libdeflate_verify_append_fsync", [&] { return PlainCurl(s, s.full, Check::LIBDEFLATE); }},
      {"pipeline_zlib_verify_append_fsync", [&] { return PlainCurl(s, s.full, Check::ZLIB); }},
      {"ranges_transfer_only", [&] { return PlainCurl(s, s.full, Check::NONE); }},
      {"curl_whole_volumes", [&] { return CurlVolumes(s, s.full); }},
  };
  if (HaveAria2()) c.push_back({"aria2c_x3_whole_volumes", [&] { return Aria2Volumes(s, s.full); }});
  Alternate(state, "full update", s.full, c);
}
BENCHMARK(BM_FullUpdate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// From an empty install folder to 10 000 small files, beside the pipeline.
void BM_SmallFiles(benchmark::State& state) {
  Stage& s = TheStage();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  Alternate(state, "10 000 small files", s.small,
            {{"launcher", [&] { return LauncherFromEmpty(s, s.small); }},
             {"pipeline_libdeflate_verify_append_fsync",
              [&] { return PlainCurl(s, s.small, Check::LIBDEFLATE); }}});
}
BENCHMARK(BM_SmallFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// b1 installed, b2 published (full + incremental archive); only the
// incremental update is timed. With arg 1 the published build is the one
// installed: "need to update 0 files" on the 10 000-file build.
void BM_LauncherUpdate(benchmark::State& state) {
  Stage& s = TheStage();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const bool nothing = state.range(0) == 1;
  const Build& b = nothing ? s.small : s.incremental;
  std::vector<Contender> c = {{"launcher_second_run", [&] {
                                 mt::TempDir install;
                                 s.Publish(nothing ? s.small : s.full);
                                 Run first = RunLauncher(install.path());
                                 if (!first.error.empty()) return first;
                                 if (!nothing) s.Publish(s.incremental);
                                 return RunLauncher(install.path());
                               }}};
  // The same blocks the second run fetches, those of the incremental
  // archive, by a process of its own that fetches and parses both lists.
  if (!nothing)
    c.push_back({"process_lists_pipeline_same_blocks", [&] { return SameWorkProcess(s, s.incremental); }});
  Alternate(state, nothing ? "nothing to do" : "incremental update", b, c);
}
BENCHMARK(BM_LauncherUpdate)
    ->ArgName("nothing_changed")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// From an empty install folder to 100 000 tiny files, beside the pipeline:
// the per-request work, with blocks too small to weigh.
void BM_TinyFiles(benchmark::State& state) {
  if (!BigScales()) return state.SkipWithError("left out (MORVANE_BENCH_SCALE=0)");
  Stage& s = TheStage();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const Build& b = s.Tiny(100000);
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  Alternate(
      state, "100 000 tiny files", b,
      {{"launcher", [&] { return LauncherFromEmpty(s, b); }},
       {"pipeline_libdeflate_verify_append_fsync", [&] { return PlainCurl(s, b, Check::LIBDEFLATE); }}});
}
BENCHMARK(BM_TinyFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 300 000 tiny files installed once by the launcher (the first install is
// timed on its own, once), then its start with that build still published:
// every round is a run with nothing to do on the same install.

void BM_NothingToDoBig(benchmark::State& state) {
  if (!BigScales()) return state.SkipWithError("left out (MORVANE_BENCH_SCALE=0)");
  Stage& s = TheStage();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const Build& b = s.Tiny(300000);
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  static Run first;
  static bool installed = false;
  if (!installed) {
    installed = true;
    s.Publish(b);
    first = RunLauncher(s.bigInstall.path());
    std::fprintf(stderr, "t300000: first install by the launcher %.1f s, peak memory %.1f MiB\n",
                 first.seconds, first.maxRssKiB / 1024.0);
    Medians()["first install, 300 000 files"]["launcher"] = first.seconds;
  }
  if (!first.error.empty()) return state.SkipWithError(("first install: " + first.error).c_str());
  Alternate(state, "nothing to do, 300 000 files", b, {{"launcher_second_run", [&] {
                                                          s.Publish(b);
                                                          return RunLauncher(s.bigInstall.path());
                                                        }}});
}
BENCHMARK(BM_NothingToDoBig)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

bool HavePigz() { return system("command -v pigz >/dev/null 2>&1") == 0; }

// Times `cmd` (run to its end; a failure is the run's error).
Run Timed(const std::vector<std::string>& cmd) {
  Run run;
  mt::ProcOptions o;
  o.timeout = std::chrono::minutes(20);
  const auto start = std::chrono::steady_clock::now();
  mt::ProcResult p = mt::Run(cmd, o);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (p.exitCode != 0) run.error = cmd[0] + " failed: " + p.err;
  return run;
}

// Publishing the second build's folder with vqpack beside tar | pigz -9 with
// as many threads: the same input read, deflated at level 9 and written.
void BM_Publish(benchmark::State& state) {
  Stage& s = TheStage();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  if (!HavePigz()) return state.SkipWithError("pigz is not installed");
  const std::string jobs = std::to_string(PackJobs());
  std::vector<Contender> c = {
      {"vqpack",
       [&] {
         mt::TempDir out;
         return Timed({mt::ToolPath("vqpack"), "build", "--src", s.src_, "--out", out.path(), "--build-time",
                       "2026-12-22 11:30", "--no-progress", "--jobs", jobs});
       }},
      {"tar_pigz_9_p" + jobs,
       [&] {
         mt::TempDir out;
         return Timed({"/bin/sh", "-c", "tar -cf - -C \"$0\" . | pigz -9 -p \"$1\" > \"$2\"", s.src_, jobs,
                       out / "build.tar.gz"});
       }},
  };
  Alternate(state, "publish", s.incremental, c);
}
BENCHMARK(BM_Publish)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The figures of this run beside their goals: ratios of medians, times and
// peak memory per file. A row whose runs did not happen is left out.
void PrintGoals() {
  struct Ratio {
    const char* what;
    const char* title;
    std::string first, second;
    double goal;  // first / second at most; 0: no goal, a reference
  };
  const std::string pigz = "tar_pigz_9_p" + std::to_string(PackJobs());
  const std::string pipeline = "pipeline_libdeflate_verify_append_fsync";
  const std::vector<Ratio> ratios = {
      {"full update / same-work pipeline (libdeflate)", "full update", "launcher", pipeline, 0.75},
      {"full update / one curl of the volumes", "full update", "launcher", "curl_whole_volumes", 1.0},
      {"full update / ranged transfer alone", "full update", "launcher", "ranges_transfer_only", 1.5},
      {"full update / same-work pipeline (zlib)", "full update", "launcher",
       "pipeline_zlib_verify_append_fsync", 0},
      {"full update / aria2c -x3 whole volumes", "full update", "launcher", "aria2c_x3_whole_volumes", 0},
      {"10 000 small files / pipeline", "10 000 small files", "launcher", pipeline, 1.0},
      {"100 000 tiny files / pipeline", "100 000 tiny files", "launcher", pipeline, 1.0},
      {"incremental / process, lists and same blocks", "incremental update", "launcher_second_run",
       "process_lists_pipeline_same_blocks", 1.0},
      {"vqpack / tar | pigz -9", "publish", "vqpack", pigz, 1.1},
  };
  std::fprintf(stderr, "\ngoals (medians in this run)\n");
  std::fprintf(stderr, "  %-52s %9s  %s\n", "scenario", "figure", "goal");
  auto row = [](const std::string& what, const char* format, double value, const std::string& goal, int met) {
    char figure[32];
    std::snprintf(figure, sizeof(figure), format, value);
    std::fprintf(stderr, "  %-52s %9s  %s%s\n", what.c_str(), figure, goal.c_str(),
                 met < 0 ? ""
                 : met   ? " met"
                         : " NOT met");
  };
  for (const Ratio& r : ratios) {
    auto t = Medians().find(r.title);
    if (t == Medians().end() || !t->second.count(r.first) || !t->second.count(r.second)) continue;
    const double ratio = t->second[r.first] / t->second[r.second];
    char goal[32] = "reference";
    if (r.goal > 0) std::snprintf(goal, sizeof(goal), "<= %.2f", r.goal);
    row(r.what, "%.2f", ratio, goal, r.goal > 0 ? ratio <= r.goal : -1);
    // Where a goal is missed, how much of it the downloads themselves miss:
    // the rest is the launcher's own work before and after them.
    if (auto d = Downloads().find(r.title); d != Downloads().end() && r.goal > 0 && ratio > r.goal)
      row("  the same, the launcher's downloads alone", "%.2f", d->second / t->second[r.second], "reference",
          -1);
  }

  if (auto t = Medians().find("nothing to do, 300 000 files"); t != Medians().end()) {
    const double seconds = t->second["launcher_second_run"];
    row("nothing to do, 300 000 files: median s", "%.3f", seconds, "< 0.3", seconds < 0.3);
  }
  if (auto p = Peaks().find("nothing to do, 300 000 files"); p != Peaks().end()) {
    const double perFile = p->second.bytes / std::max(1, p->second.build.files);
    row("nothing to do, 300 000 files: peak B per file", "%.0f", perFile, "< 600", perFile < 600);
  }
  if (auto t = Medians().find("first install, 300 000 files"); t != Medians().end())
    row("first install, 300 000 files: s (once)", "%.1f", t->second["launcher"], "reference", -1);

  // Memory per file is read where blocks weigh nothing: 100 000 tiny files,
  // the whole peak over the files.
  if (auto p = Peaks().find("100 000 tiny files"); p != Peaks().end()) {
    const double perFile = p->second.bytes / std::max(1, p->second.build.files);
    row("full update memory, 100 000 tiny files: peak B/file", "%.0f", perFile, "< 1024", perFile < 1024);
  }
  // The game-like full update may hold at most 128 MiB above the lists: the
  // launcher's base (its peak with nothing to do on the 10 000-file build)
  // and three copies of the build's list.
  if (auto p = Peaks().find("full update"); p != Peaks().end()) {
    const auto base = Peaks().find("nothing to do");
    const double lists = (base != Peaks().end() ? base->second.bytes : 0) +
                         3.0 * static_cast<double>(p->second.build.listBytes);
    const double bound = lists + 128.0 * 1048576;
    char goal[96];
    std::snprintf(goal, sizeof(goal), "<= %.0f MiB (lists %.0f%s + 128)", bound / 1048576, lists / 1048576,
                  base != Peaks().end() ? "" : ", base not measured");
    row("full update memory, game-like: peak MiB", "%.0f", p->second.bytes / 1048576, goal,
        p->second.bytes <= bound);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The incremental update's anchor, started by the benchmark itself.
  if (argc > 1 && std::strcmp(argv[1], kSameWorkSwitch) == 0) return SameWorkMain(argc, argv);
  mbench::OwnFolder folder;
  if (!mt::EnterPrivateNetwork()) {
    std::fprintf(stderr, "cannot enter a private network namespace\n");
    return 1;
  }
  if (!StartSpawner()) {
    std::fprintf(stderr, "cannot start the launcher's spawner\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  PrintGoals();
  benchmark::Shutdown();
  delete StagePointer();
  return 0;
}
