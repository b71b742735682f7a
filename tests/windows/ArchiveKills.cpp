// An archive writer ended from outside (TerminateProcess) in the middle of a
// save and in the middle of a compaction, run after run on the same folder,
// as a player's archive lives through restarts; whatever each kill leaves
// must open and pass a deep check, and a last run that is let be finishes
// with a deep-checked archive.
//
// The kill moments are chosen by events, not by time: the writer counts the
// calls of the file call table that make a save or a compaction durable
// (writes, syncs, renames, cuts, removals, folder syncs) and stops before
// the one it was given, says so and waits there to be ended.
//   test_archive_kills                  the whole test, in the current folder
//   test_archive_kills write SEED PHASE N
//                                       stores, saves and compacts forever,
//                                       stopping before the Nth durable call
//                                       made while saving ("save") or while
//                                       compacting ("compact"); with PHASE
//                                       "none" a bounded run that ends with
//                                       "done"
//   test_archive_kills check            0 with a list that passes a deep
//                                       check, 3 with no list, 1 otherwise
#include "r3d.h"
#include "r3dFSCompress.h"
#include "r3dFSIO.h"
#include "r3dFileSystem.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr int kNoList = 3;

// ---- The writer -------------------------------------------------------------
const char* gStopPhase = "none";
const char* gPhase = nullptr;  // what the writer does now: "save", "compact" or nothing
long gStopAt = 0;
long gCalls = 0;
r3dFSSyscalls gReal;

void Step(const char* call) {
  if (!gPhase || std::strcmp(gPhase, gStopPhase) != 0 || ++gCalls != gStopAt) return;
  std::printf("stop %s %s %ld\n", gPhase, call, gCalls);
  std::fflush(stdout);
  Sleep(INFINITE);
}

r3dIOResult StepPwrite(r3dFileHandle fd, const void* buf, size_t size, r3dFileOffset offset) {
  Step("pwrite");
  return gReal.pwrite(fd, buf, size, offset);
}
r3dIOResult StepWrite(r3dFileHandle fd, const void* buf, size_t size) {
  Step("write");
  return gReal.write(fd, buf, size);
}
int StepFsync(r3dFileHandle fd) {
  Step("fsync");
  return gReal.fsync(fd);
}
int StepRename(const char* from, const char* to) {
  Step("rename");
  return gReal.rename(from, to);
}
int StepTruncate(const char* path, r3dFileOffset length) {
  Step("truncate");
  return gReal.truncate(path, length);
}
int StepUnlink(const char* path) {
  Step("unlink");
  return gReal.unlink(path);
}
int StepSyncFolderOf(const char* path) {
  Step("folder sync");
  return gReal.syncFolderOf(path);
}

// Stores `data` under `name` as the updater stores a downloaded block.
bool Store(r3dFileSystem& fs, const std::string& name, const std::string& data, bool compress) {
  uint8_t* packed = nullptr;
  size_t packedSize = 0;
  if (compress && !r3dZCompress(data.data(), data.size(), &packed, &packedSize)) return false;
  std::unique_ptr<uint8_t[]> owner(packed);
  r3dFileEntry entry(name.c_str());
  entry.method = compress ? FS_METHOD_ZLIB : FS_METHOD_STORED;
  entry.size = static_cast<uint32_t>(data.size());
  entry.csize = static_cast<uint32_t>(compress ? packedSize : data.size());
  entry.crc32 = r3dCRC32(data.data(), data.size());
  return fs.StoreBlock(entry, compress ? static_cast<const void*>(packed) : data.data(), entry.csize) !=
         nullptr;
}

int Write(unsigned seed, const char* phase, long stopAt) {
  gStopPhase = phase;
  gStopAt = stopAt;
  gReal = r3dFSIO();
  r3dFSSyscalls& io = r3dFSIO();
  io.pwrite = StepPwrite;
  io.write = StepWrite;
  io.fsync = StepFsync;
  io.rename = StepRename;
  io.truncate = StepTruncate;
  io.unlink = StepUnlink;
  io.syncFolderOf = StepSyncFolderOf;

  r3dFileSystem fs;
  fs.maxVolumeSize_ = 256 * 1024;  // several volumes, and roll-overs
  if (!fs.OpenArchive("VQ")) snprintf(fs.baseName_, sizeof(fs.baseName_), "VQ");
  std::mt19937 rng(seed);
  const bool bounded = std::strcmp(phase, "none") == 0;
  for (int n = 1; !bounded || n <= 60; ++n) {
    std::string name = "dir" + std::to_string(rng() % 4) + "\\file" + std::to_string(rng() % 40);
    if (rng() % 8 == 0 && fs.FindFile(name.c_str()) && fs.GetNumFiles() > 1) {
      fs.Remove(name.c_str());
    } else {
      std::string data(rng() % 20000, '\0');
      for (char& c : data) c = static_cast<char>('a' + rng() % (rng() % 2 ? 4 : 26));
      if (!Store(fs, name, data, rng() % 2)) return 4;
    }
    if (n % 5 != 0) continue;
    fs.CloseVolumes();
    gPhase = "save";
    fs.SaveFileList();
    gPhase = nullptr;
    if (n % 20 != 0) continue;
    // Holes to close: a third of the files go before the compaction.
    for (int i = 0; i < 40 && fs.GetNumFiles() > 1; i += 3) {
      const std::string gone = "dir" + std::to_string(i % 4) + "\\file" + std::to_string(i);
      if (fs.FindFile(gone.c_str())) fs.Remove(gone.c_str());
    }
    gPhase = "compact";
    const bool compacted = fs.Rebuild(nullptr, nullptr);
    gPhase = nullptr;
    if (!compacted) return 5;
  }
  fs.CloseVolumes();
  fs.SaveFileList();
  std::printf("done %d files\n", fs.GetNumFiles());
  std::fflush(stdout);
  return 0;
}

int Check() {
  if (GetFileAttributesW(L"VQ_00.bin") == INVALID_FILE_ATTRIBUTES) return kNoList;
  r3dFileSystem fs;
  fs.maxVolumeSize_ = 256 * 1024;
  if (!fs.OpenArchive("VQ")) return 1;
  return fs.CheckConsistency(true, nullptr, nullptr) && fs.GetNumFiles() > 0 ? 0 : 1;
}

// ---- The test ---------------------------------------------------------------
// A run of this program with `args`, its standard output read line by line.
class Child {
 public:
  explicit Child(const std::string& args) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" ";
    for (char c : args) line += static_cast<wchar_t>(c);
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&read_, &write, &sa, 0)) return;
    SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      process_ = pi.hProcess;
      CloseHandle(pi.hThread);
    }
    CloseHandle(write);
  }
  ~Child() {
    if (process_) {
      TerminateProcess(process_, 99);
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(process_);
    }
    if (read_) CloseHandle(read_);
  }
  bool Started() const { return process_ != nullptr; }
  // The next line; false once the output ends.
  bool ReadLine(std::string* line) {
    line->clear();
    char c;
    DWORD n = 0;
    while (ReadFile(read_, &c, 1, &n, nullptr) && n == 1) {
      if (c == '\n') return true;
      if (c != '\r') *line += c;
    }
    return !line->empty();
  }
  // Ends the process from outside and waits until it is gone.
  bool Kill() {
    return TerminateProcess(process_, 9) && WaitForSingleObject(process_, INFINITE) == WAIT_OBJECT_0;
  }
  DWORD Wait() {
    DWORD code = 1000;
    WaitForSingleObject(process_, INFINITE);
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    return code;
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE read_ = nullptr;
};

DWORD RunCheck() {
  Child check("check");
  std::string ignored;
  while (check.ReadLine(&ignored)) {
  }
  return check.Wait();
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "FAILED: %s\n", why.c_str());
  return 1;
}

int Soak() {
  // Stops from the first durable call of a save or a compaction to well
  // into later ones, so that the kills fall between every pair of steps.
  std::mt19937 rng(20261226);
  int kills[2] = {0, 0};
  for (int run = 0; run < 24; ++run) {
    const char* phase = run % 2 ? "compact" : "save";
    const long stopAt = 1 + static_cast<long>(rng() % (run % 2 ? 60 : 30));
    const std::string what =
        std::string("run ") + std::to_string(run) + " (" + phase + ", call " + std::to_string(stopAt) + ")";
    {
      Child writer("write " + std::to_string(run) + " " + phase + " " + std::to_string(stopAt));
      if (!writer.Started()) return Fail(what + ": the writer did not start");
      std::string line;
      if (!writer.ReadLine(&line) || line.rfind("stop ", 0) != 0)
        return Fail(what + ": the writer ended before its stop point (exit " + std::to_string(writer.Wait()) +
                    ")");
      if (!writer.Kill()) return Fail(what + ": the writer could not be ended");
      std::printf("%s: ended at %s\n", what.c_str(), line.c_str() + 5);
      ++kills[run % 2];
    }
    const DWORD checked = RunCheck();
    if (checked != 0 && !(checked == kNoList && run == 0))
      return Fail(what + ": the archive left behind fails its check (" + std::to_string(checked) + ")");
  }
  // The next run is let be: it finishes, and what it leaves passes.
  Child last("write 99 none 0");
  std::string line;
  const bool said = last.ReadLine(&line);
  const DWORD code = last.Wait();
  if (code != 0 || !said || line.rfind("done ", 0) != 0)
    return Fail("the run after the kills did not finish (exit " + std::to_string(code) + "): " + line);
  if (RunCheck() != 0) return Fail("the finished archive fails its check");
  std::printf("%d kills while saving, %d while compacting; then %s\n", kills[0], kills[1], line.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return Soak();
  const std::string mode = argv[1];
  if (mode == "write" && argc == 5)
    return Write(static_cast<unsigned>(std::atoi(argv[2])), argv[3], std::atol(argv[4]));
  if (mode == "check") return Check();
  return 2;
}
