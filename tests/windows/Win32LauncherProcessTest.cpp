// The launcher's process pieces on Windows, with a stand-in launcher
// (SelfUpdateProbe.cpp) under Wine: the command line a program is started
// with arrives as it was built and is kept as it came, and a downloaded
// copy takes the old launcher's place although Windows will not replace or
// delete a running program's file, only rename it.
#include "TestSupport.h"

#include "LauncherProcess.h"
#include "r3dPlatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using ::testing::HasSubstr;

namespace {

std::wstring Wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  w.resize(static_cast<size_t>(n) - 1);
  return w;
}

std::string Probe() {
  char exe[4096];
  EXPECT_TRUE(r3dGetExecutablePath(exe, sizeof(exe)));
  const std::string self = exe;
  return self.substr(0, self.rfind('/') + 1) + "test_self_update_probe.exe";
}

void Copy(const std::string& from, const std::string& to) {
  ASSERT_TRUE(CopyFileW(Wide(from).c_str(), Wide(to).c_str(), FALSE)) << from << " -> " << to;
}

void SetEnv(const char* name, const std::string& value) { ASSERT_EQ(_putenv_s(name, value.c_str()), 0); }

// A program started in `cwd` with `line` after its quoted path; the caller
// waits for it and closes the handle.
HANDLE Start(const std::string& program, const std::string& line, const std::string& cwd) {
  std::wstring text = L"\"" + Wide(program) + L"\" " + Wide(line);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(Wide(program).c_str(), text.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      Wide(cwd).c_str(), &si, &pi))
    return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Its exit code once it ended; -1 when it still ran after two minutes.
int WaitFor(HANDLE process) {
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<int>(code);
}

// Ends the folder browsers `parent` opened and tells how many there were:
// left running, one would keep Wine's server, and so the test run, alive.
int EndBrowsersOf(DWORD parent) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  int n = 0;
  PROCESSENTRY32W e = {};
  e.dwSize = sizeof(e);
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
    if (e.th32ParentProcessID != parent || _wcsicmp(e.szExeFile, L"explorer.exe") != 0) continue;
    ++n;
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, e.th32ProcessID)) {
      TerminateProcess(h, 0);
      WaitForSingleObject(h, 10000);
      CloseHandle(h);
    }
  }
  CloseHandle(snap);
  return n;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The game's line and the restarted launcher's: blanks in runs, quotes and
// letters outside ASCII are the program's to read, so they arrive as built,
// and the starting program's own path may hold blanks.
TEST(Win32LauncherLine, TheLineArrivesAndIsKeptAsItWasBuilt) {
  struct Case {
    const char* folder;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"plain", "-QXUpdatedOk  -QXLogin \"==0123456789ABCDEF\""},
      {"with blank",
       "-QXUpdatedOk -cmdLine \"a b\" -QXLogin \"tok\" -survey \"https://s.example/?a=1&b=\\\\x\" -steam"},
      {"\xC3\xBC", "x\\\"y \xC3\xBCn\xC3\xAF\xE5\x90\x8D \"\" end"},
      {"empty", ""},
  };
  mt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = dir / c.folder, out = folder + "/line.txt";
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    const std::string probe = folder + "/probe.exe";
    Copy(Probe(), probe);
    SetEnv("MORVANE_PROBE", "line");
    SetEnv("MORVANE_PROBE_OUT", out);
    ASSERT_EQ(SpawnWithCommandLine(probe.c_str(), c.line.c_str()), 0);
    ASSERT_TRUE(mt::WaitUntil([&] { return mt::FileExists(out); }, std::chrono::seconds(120)));
    EXPECT_EQ(mt::ReadFile(out), c.line);
  }
}

// A line longer than the kept 1023 bytes is cut at a character's start, so
// what is passed on is still text Windows takes.
TEST(Win32LauncherLine, ALongLineIsCutAtACharacterStart) {
  mt::TempDir dir;
  const std::string out = dir / "line.txt";
  std::string line(1022, 'a');
  line += "\xC3\xBC tail";  // the 1023rd and 1024th bytes are one letter
  SetEnv("MORVANE_PROBE", "line");
  SetEnv("MORVANE_PROBE_OUT", out);
  ASSERT_EQ(SpawnWithCommandLine(Probe().c_str(), line.c_str()), 0);
  ASSERT_TRUE(mt::WaitUntil([&] { return mt::FileExists(out); }, std::chrono::seconds(120)));
  EXPECT_EQ(mt::ReadFile(out), std::string(1022, 'a'));
}

class Win32SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = dir_ / "morvane-launcher.exe";
    copy_ = exe_ + ".new.exe";
    out_ = dir_ / "report.txt";
    SetEnv("MORVANE_PROBE_OUT", out_);
  }
  std::string Log() const {
    return mt::FileExists(dir_ / "r3dlog.txt") ? mt::ReadFile(dir_ / "r3dlog.txt") : "";
  }

  mt::TempDir dir_;
  std::string exe_, copy_, out_;
};

// The copy runs from its ".new.exe" name and renames itself, running, over
// the old launcher, which has ended.
TEST_F(Win32SelfUpdate, TheRunningCopyTakesTheOldLaunchersPlace) {
  mt::WriteFile(exe_, "the old launcher");
  Copy(Probe(), copy_);
  const std::string probeBytes = mt::ReadFile(copy_);
  SetEnv("MORVANE_PROBE", "finish");
  HANDLE copy = Start(copy_, "-cmdLine -steam", dir_.path());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(WaitFor(copy), 0);
  ASSERT_TRUE(mt::FileExists(out_)) << Log();
  EXPECT_THAT(mt::ReadFile(out_), HasSubstr("finished "));
  EXPECT_THAT(mt::ReadFile(out_), HasSubstr("\n-cmdLine -steam"));
  EXPECT_EQ(mt::ReadFile(exe_), probeBytes);
  EXPECT_FALSE(mt::FileExists(copy_));
  EXPECT_THAT(Log(), HasSubstr("exeMain: " + exe_));
}

// An old launcher that does not end keeps its file: the copy tries ten
// times, then asks the player to rename by hand and ends; nothing of either
// file is lost.
TEST_F(Win32SelfUpdate, AnOldLauncherThatRunsOnIsLeftAndThePlayerAsked) {
  Copy(Probe(), exe_);
  Copy(Probe(), copy_);
  mt::WriteFile(copy_, mt::ReadFile(copy_) + "new build");
  const std::string oldBytes = mt::ReadFile(exe_), newBytes = mt::ReadFile(copy_);
  const std::string event = "MorvaneProbeRelease" + std::to_string(GetCurrentProcessId());
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
  ASSERT_NE(release, nullptr);
  SetEnv("MORVANE_PROBE", "hold");
  SetEnv("MORVANE_PROBE_EVENT", event);
  HANDLE old = Start(exe_, "", dir_.path());
  ASSERT_NE(old, nullptr);
  ASSERT_TRUE(mt::WaitUntil([&] { return mt::FileExists(out_); }, std::chrono::seconds(120)));
  ASSERT_TRUE(DeleteFileW(Wide(out_).c_str()));

  SetEnv("MORVANE_PROBE", "finish");
  HANDLE copy = Start(copy_, "-cmdLine", dir_.path());
  ASSERT_NE(copy, nullptr);
  const DWORD copyId = GetProcessId(copy);
  EXPECT_EQ(WaitFor(copy), 0);
  // The folder is opened for the player to rename by hand.
  EXPECT_EQ(EndBrowsersOf(copyId), 1);
  EXPECT_FALSE(mt::FileExists(out_)) << "the copy went on as the launcher";
  const std::string log = Log();
  EXPECT_EQ(Count(log, "FinishSelfUpdate: cannot replace " + exe_), 10) << log;
  EXPECT_THAT(log, HasSubstr("(try 10)"));
  EXPECT_THAT(log,
              HasSubstr("Failed to replace updater file\n\nPlease manually rename " + copy_ + " to " + exe_));
  EXPECT_EQ(mt::ReadFile(exe_), oldBytes);
  EXPECT_EQ(mt::ReadFile(copy_), newBytes);

  SetEvent(release);
  EXPECT_EQ(WaitFor(old), 0);
  CloseHandle(release);
}

// A normal start removes a copy left over from an earlier update.
TEST_F(Win32SelfUpdate, ANormalStartRemovesALeftoverCopy) {
  Copy(Probe(), exe_);
  mt::WriteFile(copy_, "left over");
  SetEnv("MORVANE_PROBE", "finish");
  HANDLE launcher = Start(exe_, "", dir_.path());
  ASSERT_NE(launcher, nullptr);
  EXPECT_EQ(WaitFor(launcher), 0);
  EXPECT_THAT(mt::ReadFile(out_), HasSubstr("normal "));
  EXPECT_FALSE(mt::FileExists(copy_));
}

}  // namespace
