// The crash dump read back: a fault on the main thread and on a worker of
// the crash helper leaves a MiniDump.dmp whose exception stream names the
// thread, the code and the address that faulted, with the process's threads
// and its modules, the program first. The reader below knows the minidump
// layout itself, so a dump that only looks right to DbgHelp still fails.
#include "TestSupport.h"

#include "r3dPlatform.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kExceptionStream = 6;
constexpr size_t kThreadSize = 48;   // MINIDUMP_THREAD
constexpr size_t kModuleSize = 108;  // MINIDUMP_MODULE

struct Module {
  uint64_t base = 0;
  uint32_t size = 0;
  std::string name;
};

struct Dump {
  bool signature = false;
  bool exception = false;
  uint32_t faultingThread = 0;
  uint32_t code = 0;
  std::vector<uint64_t> parameters;
  std::vector<uint32_t> threads;
  std::vector<Module> modules;
  std::string error;
};

class Reader {
 public:
  explicit Reader(const std::string& bytes) : b_(bytes) {}
  bool Has(uint64_t at, uint64_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  uint32_t U32(uint64_t at) const { return static_cast<uint32_t>(Le(at, 4)); }
  uint64_t U64(uint64_t at) const { return Le(at, 8); }
  // A MINIDUMP_STRING: its byte length, then UTF-16 without the end mark.
  bool String(uint64_t at, std::string* out) const {
    if (!Has(at, 4)) return false;
    const uint32_t bytes = U32(at);
    if (bytes % 2 || !Has(at + 4, bytes)) return false;
    std::wstring w(bytes / 2, L'\0');
    std::memcpy(w.data(), b_.data() + at + 4, bytes);
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    out->assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out->data(), n, nullptr, nullptr);
    return true;
  }

 private:
  uint64_t Le(uint64_t at, int n) const {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(b_[at + static_cast<uint64_t>(i)]);
    return v;
  }
  const std::string& b_;
};

Dump ReadDump(const std::string& bytes) {
  Dump d;
  const Reader r(bytes);
  if (!r.Has(0, 32)) return d.error = "shorter than a header", d;
  d.signature = bytes.compare(0, 4, "MDMP") == 0;
  const uint32_t streams = r.U32(8);
  const uint32_t directory = r.U32(12);
  if (!r.Has(directory, uint64_t{streams} * 12)) return d.error = "stream directory out of the file", d;
  for (uint32_t i = 0; i < streams; ++i) {
    const uint64_t entry = directory + uint64_t{i} * 12;
    const uint32_t type = r.U32(entry);
    const uint32_t size = r.U32(entry + 4);
    const uint32_t at = r.U32(entry + 8);
    if (!r.Has(at, size)) return d.error = "stream " + std::to_string(type) + " out of the file", d;
    if (type == kExceptionStream && size >= 40) {
      d.exception = true;
      d.faultingThread = r.U32(at);
      d.code = r.U32(at + 8);
      const uint32_t count = r.U32(at + 32);
      for (uint32_t p = 0; p < count && p < 15; ++p) d.parameters.push_back(r.U64(at + 40 + uint64_t{p} * 8));
    } else if (type == kThreadListStream && size >= 4) {
      const uint32_t count = r.U32(at);
      if (4 + uint64_t{count} * kThreadSize > size) return d.error = "thread list longer than its stream", d;
      for (uint32_t t = 0; t < count; ++t) d.threads.push_back(r.U32(at + 4 + uint64_t{t} * kThreadSize));
    } else if (type == kModuleListStream && size >= 4) {
      const uint32_t count = r.U32(at);
      if (4 + uint64_t{count} * kModuleSize > size) return d.error = "module list longer than its stream", d;
      for (uint32_t m = 0; m < count; ++m) {
        const uint64_t module = at + 4 + uint64_t{m} * kModuleSize;
        Module mod;
        mod.base = r.U64(module);
        mod.size = r.U32(module + 8);
        if (!r.String(r.U32(module + 20), &mod.name)) return d.error = "module name out of the file", d;
        d.modules.push_back(mod);
      }
    }
  }
  return d;
}

std::string HelperPath(const char* name) {
  char exe[4096];
  EXPECT_TRUE(r3dGetExecutablePath(exe, sizeof(exe)));
  const std::string self = exe;
  return self.substr(0, self.rfind('/') + 1) + name;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class Win32MiniDump : public ::testing::TestWithParam<const char*> {};

TEST_P(Win32MiniDump, NamesTheFaultItsThreadsAndTheProgram) {
  const std::string folder = "MorvaneTest/Dump-" + std::to_string(GetCurrentProcessId()) + "-" + GetParam();
  const std::string data = r3dUserHomeFolder(R3D_USER_DATA);
  ASSERT_FALSE(data.empty());
  ASSERT_EQ(r3dSpawnProcess(HelperPath("test_crasher.exe").c_str(), {GetParam(), folder}), 0);
  std::string log;
  // The "Crash" box: without a desktop Windows' box returns at once, and
  // its line in the log is the last thing the report does before the end.
  ASSERT_TRUE(mt::WaitUntil(
      [&] {
        log = mt::ReadFile("r3dlog.txt");
        return log.find("Crash: Application crashed.") != std::string::npos;
      },
      std::chrono::seconds(120)))
      << log;
  unsigned long thread = 0;
  unsigned long long address = 0;
  const size_t line = log.find("crasher: thread ");
  ASSERT_NE(line, std::string::npos) << log;
  ASSERT_EQ(std::sscanf(log.c_str() + line, "crasher: thread %lu writes to %llu", &thread, &address), 2)
      << log;

  const std::string dump = data + "/" + folder + "/MiniDump.dmp";
  const Dump d = ReadDump(mt::ReadFile(dump));
  ASSERT_EQ(d.error, "");
  EXPECT_TRUE(d.signature);
  ASSERT_TRUE(d.exception);
  EXPECT_EQ(d.faultingThread, thread);
  EXPECT_EQ(d.code, static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION));
  // An access violation's parameters: 1 for a write, then the address.
  ASSERT_GE(d.parameters.size(), 2u);
  EXPECT_EQ(d.parameters[0], 1u);
  EXPECT_EQ(d.parameters[1], address);
  EXPECT_NE(std::find(d.threads.begin(), d.threads.end(), thread), d.threads.end());
  // The worker faults while the main thread waits for it: both are there.
  if (std::string(GetParam()) == "worker") {
    EXPECT_GE(d.threads.size(), 2u);
  }
  ASSERT_FALSE(d.modules.empty());
  const std::string program = Lower(d.modules.front().name);
  EXPECT_EQ(program.substr(program.size() - std::min<size_t>(program.size(), 17)), "\\test_crasher.exe")
      << d.modules.front().name;
  EXPECT_GT(d.modules.front().size, 0u);
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::u8path(data + "/" + folder), ec);
}

INSTANTIATE_TEST_SUITE_P(Faults, Win32MiniDump, ::testing::Values("main", "worker"));

}  // namespace
