// The start-up half of the self-update, with the real launcher: a downloaded
// copy ("<path>.new.exe") moves itself over the old launcher; a normal start
// removes a leftover copy. No server is needed: the checks happen before the
// updater starts, and each test ends the launcher once it got that far.
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <csignal>

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono;

namespace {

void InstallLauncher(const std::string& path) {
  mt::WriteFile(path, mt::ReadFile(mt::LauncherPath()));
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One step of a traced program: the entry or the exit of a system call that
// changes a name or opens a file for writing.
struct Step {
  std::string call;  // "rename /a/b.new.exe /a/b"
  bool exit = false;
};

struct TracedRun {
  std::vector<Step> steps;    // the steps it passed; the last one is where it was killed
  bool killedAtStep = false;  // false: it reached the end of its start-up
};

// Up to `size` bytes of the traced program's memory at `address`.
std::string ReadTracee(pid_t pid, uint64_t address, size_t size) {
  std::string bytes(size, '\0');
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = mem < 0 ? -1 : pread(mem, bytes.data(), size, static_cast<off_t>(address));
  if (mem >= 0) close(mem);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

std::string ReadTraceeString(pid_t pid, uint64_t address) {
  const std::string bytes = ReadTracee(pid, address, 4096);
  return bytes.substr(0, bytes.find('\0'));
}

// What a system call entry changes, as text, or "" when it changes nothing
// on disk.
std::string ChangeOf(pid_t pid, const uint64_t nr, const uint64_t* a) {
  auto str = [pid](uint64_t address) { return ReadTraceeString(pid, address); };
  constexpr uint64_t kWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
  switch (nr) {
#ifdef SYS_open
    case SYS_open:
      return (a[1] & kWriting) ? "open " + str(a[0]) : "";
#endif
#ifdef SYS_creat
    case SYS_creat:
      return "creat " + str(a[0]);
#endif
    case SYS_openat:
      return (a[2] & kWriting) ? "open " + str(a[1]) : "";
#ifdef SYS_rename
    case SYS_rename:
      return "rename " + str(a[0]) + " " + str(a[1]);
#endif
    case SYS_renameat:
    case SYS_renameat2:
      return "rename " + str(a[1]) + " " + str(a[3]);
#ifdef SYS_unlink
    case SYS_unlink:
      return "unlink " + str(a[0]);
#endif
    case SYS_unlinkat:
      return "unlink " + str(a[1]);
    case SYS_truncate:
      return "truncate " + str(a[0]);
    case SYS_ftruncate:
      return "ftruncate";
    default:
      return "";
  }
}

// The start-up is over once the main routine logs its first line. Threads
// a runtime may start before main (a sanitizer's) do not mark it.
bool EndsStartup(pid_t pid, uint64_t nr, const uint64_t* a) {
  return nr == SYS_write &&
         ReadTracee(pid, a[1], std::min<uint64_t>(a[2], 4096)).find("Starting updater") != std::string::npos;
}

// Runs `argv` in `cwd` under ptrace, its output thrown away, and SIGKILLs it
// at step `killAt` (counted from 0), or at the end of its start-up when it
// gets there first.
TracedRun RunKilledAtStep(const std::vector<std::string>& argv, const std::string& cwd, size_t killAt) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execv(args[0], args.data());
    _exit(127);
  }
  TracedRun run;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    ADD_FAILURE() << "cannot start " << argv[0] << " under ptrace";
    return run;
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
  bool execed = false, killed = false;
  std::string pending;  // the change whose exit comes next
  int deliver = 0;
  for (;;) {
    if (!killed) ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
    deliver = 0;
    if (waitpid(pid, &status, 0) != pid) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (killed) continue;
    const int sig = WSTOPSIG(status);
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      execed = true;
      continue;
    }
    if (sig != (SIGTRAP | 0x80)) {
      deliver = sig;  // the program's own signal
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof(info), &info) <= 0 || !execed) continue;
    std::string change;
    bool exit = false;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      if (EndsStartup(pid, info.entry.nr, info.entry.args)) {
        kill(pid, SIGKILL);
        killed = true;
        continue;
      }
      change = pending = ChangeOf(pid, info.entry.nr, info.entry.args);
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      change.swap(pending);
      exit = true;
    }
    if (change.empty()) continue;
    run.steps.push_back({change, exit});
    if (run.steps.size() == killAt + 1) {
      kill(pid, SIGKILL);
      killed = run.killedAtStep = true;
    }
  }
  return run;
}

class FinishSelfUpdate : public ::testing::Test {
 protected:
  mt::TempDir dir;
  std::string exe = dir / "morvane-launcher";
  std::string copy = exe + ".new.exe";
  mt::ProcOptions options;

  void SetUp() override { options.cwd = dir.path(); }
};

}  // namespace

TEST_F(FinishSelfUpdate, NormalStartRemovesALeftoverCopy) {
  InstallLauncher(exe);
  mt::WriteFile(copy, "leftover of an earlier update");
  mt::Background launcher({exe, "-cmdLine"}, options);
  ASSERT_TRUE(launcher.WaitForOutput("Checking for new updater", seconds(30))) << launcher.Err();
  EXPECT_FALSE(mt::FileExists(copy));
  EXPECT_TRUE(mt::FileExists(exe));
  EXPECT_THAT(mt::ReadFile(dir / "r3dlog.txt"), Not(HasSubstr("moving back")));
}

TEST_F(FinishSelfUpdate, CopyMovesItselfOverTheOldLauncherAndRunsOn) {
  mt::WriteFile(exe, "the old launcher");
  InstallLauncher(copy);
  const auto start = steady_clock::now();
  mt::Background launcher({copy, "-cmdLine", "-steam"}, options);
  ASSERT_TRUE(launcher.WaitForOutput("Checking for new updater", seconds(30))) << launcher.Err();
  // It waited for the old launcher to end before touching its file.
  EXPECT_GE(steady_clock::now() - start, milliseconds(500));

  EXPECT_EQ(mt::ReadFile(exe), mt::ReadFile(mt::LauncherPath()));
  EXPECT_FALSE(mt::FileExists(copy));
  struct stat st;
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  const std::string log = mt::ReadFile(dir / "r3dlog.txt");
  EXPECT_THAT(log, HasSubstr(".exe updated, moving back\n"));
  EXPECT_THAT(log, HasSubstr("exeMain: " + exe + "\n"));
  EXPECT_THAT(log, HasSubstr("Starting updater, v:0.1.0, cmd:-cmdLine -steam\n"));
  EXPECT_THAT(log, Not(HasSubstr("cannot replace")));
}

TEST_F(FinishSelfUpdate, OldPathThatCannotBeRenamedOverGetsACopyAndTheNextStartCleansUp) {
  // A file bind-mounted onto the old launcher's path cannot be deleted or
  // renamed over (EBUSY), but it can be written: the copy is the way left.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace here";
  mt::WriteFile(exe, "the old launcher");
  const std::string mounted = dir / "mounted-launcher";
  mt::WriteFile(mounted, "the old launcher");
  ASSERT_EQ(mount(mounted.c_str(), exe.c_str(), nullptr, MS_BIND, nullptr), 0);
  InstallLauncher(copy);
  {
    mt::Background launcher({copy, "-cmdLine"}, options);
    ASSERT_TRUE(launcher.WaitForOutput("Checking for new updater", seconds(30))) << launcher.Err();
    EXPECT_EQ(mt::ReadFile(mounted), mt::ReadFile(mt::LauncherPath()));
    // It runs on from the copy, which stays until the next normal start.
    EXPECT_TRUE(mt::FileExists(copy));
    EXPECT_THAT(mt::ReadFile(dir / "r3dlog.txt"), Not(HasSubstr("cannot replace")));
  }
  mt::Background next({exe, "-cmdLine"}, options);
  ASSERT_TRUE(next.WaitForOutput("Checking for new updater", seconds(30))) << next.Err();
  EXPECT_FALSE(mt::FileExists(copy));
  EXPECT_THAT(mt::ReadFile(dir / "r3dlog.txt"), Not(HasSubstr("moving back")));
  umount2(exe.c_str(), MNT_DETACH);
}

TEST_F(FinishSelfUpdate, RetriesEvery100msWhileTheOldPathIsBusy) {
  // A FIFO bind-mounted onto the old launcher's path: it cannot be deleted
  // or renamed over (EBUSY), and the fallback copy's write blocks in the
  // FIFO until this test lets it fail. The test then frees the path, so
  // exactly the first attempt fails, however fast either side runs.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace here";
  mt::WriteFile(exe, "the old launcher");
  const std::string fifo = dir / "busy-fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mount(fifo.c_str(), exe.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  // Held open for reading, with the smallest buffer, so that the copy's
  // open does not block and its write stops once the buffer is full.
  const int reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int buffer = fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_GT(buffer, 0);
  InstallLauncher(copy);

  mt::Background launcher({copy, "-cmdLine"}, options);
  ASSERT_TRUE(mt::WaitUntil(
      [&] {
        int queued = 0;
        return ioctl(reader, FIONREAD, &queued) == 0 && queued >= buffer;
      },
      seconds(120)))
      << launcher.Err();
  umount2(exe.c_str(), MNT_DETACH);
  close(reader);  // the blocked write now fails with EPIPE

  ASSERT_TRUE(launcher.WaitForOutput("Checking for new updater", seconds(120))) << launcher.Err();
  EXPECT_EQ(mt::ReadFile(exe), mt::ReadFile(mt::LauncherPath()));
  EXPECT_FALSE(mt::FileExists(copy));
  const std::string text = mt::ReadFile(dir / "r3dlog.txt");
  EXPECT_EQ(CountOf(text, "FinishSelfUpdate: cannot replace"), 1) << text;
  EXPECT_THAT(text, HasSubstr("FinishSelfUpdate: cannot replace " + exe + " (try 1): "));
  EXPECT_THAT(launcher.Err(), Not(HasSubstr("Failed to replace updater file")));
  // The second attempt came after the pause, by the launcher's own clock.
  const std::vector<mt::LogLine> lines = mt::ParseLog(text);
  auto failed = std::find_if(lines.begin(), lines.end(), [](const mt::LogLine& l) {
    return l.text.find("FinishSelfUpdate: cannot replace") != std::string::npos;
  });
  ASSERT_NE(failed, lines.end());
  ASSERT_NE(failed + 1, lines.end());
  EXPECT_GE((failed + 1)->ms - failed->ms, 99) << (failed + 1)->text;
}

TEST_F(FinishSelfUpdate, AfterTenFailuresTheUserIsAskedToRenameByHand) {
  ASSERT_EQ(mkdir(exe.c_str(), 0755), 0);
  mt::WriteFile(exe + "/busy", "x");
  InstallLauncher(copy);
  const auto start = steady_clock::now();
  mt::ProcResult r = mt::Run({copy, "-cmdLine"}, options);
  const auto took = steady_clock::now() - start;

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("Updater: Failed to replace updater file\n\nPlease manually rename " + copy +
                               " to " + exe));
  // 500 ms for the old launcher, then ten attempts 100 ms apart.
  EXPECT_GE(took, milliseconds(1400));
  const std::string log = mt::ReadFile(dir / "r3dlog.txt");
  EXPECT_EQ(CountOf(log, "FinishSelfUpdate: cannot replace"), 10);
  EXPECT_THAT(log, Not(HasSubstr("Starting updater")));
  EXPECT_TRUE(mt::FileExists(copy));
  EXPECT_TRUE(mt::FileExists(exe + "/busy"));
}

// The copy's side of the swap, killed at every step from its start to the
// end of its start-up: whenever it dies, the old launcher's path holds one
// whole launcher, old or new, that starts.
TEST_F(FinishSelfUpdate, KilledAtAnyStepLeavesOneRunnableLauncher) {
  const std::string launcher = mt::ReadFile(mt::LauncherPath());
  // Both run; the old one is told apart by bytes after its end, which the
  // program loader never reads.
  const std::string oldLauncher = launcher + "\nthe old launcher\n";
  bool renameSeen = false;
  for (size_t killAt = 0;; ++killAt) {
    // The start-up makes a few dozen changes at most.
    ASSERT_LT(killAt, 200u) << "the start-up never ended";
    SCOPED_TRACE("killed at step " + std::to_string(killAt));
    // Made anew: the last run's launcher may still be on its way out.
    for (const std::string& path : {exe, copy}) ::unlink(path.c_str());
    mt::WriteFile(exe, oldLauncher);
    ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
    InstallLauncher(copy);

    const TracedRun run = RunKilledAtStep({copy, "-cmdLine"}, dir.path(), killAt);
    if (run.killedAtStep) {
      const Step& at = run.steps.back();
      SCOPED_TRACE(std::string(at.exit ? "after " : "at ") + at.call);
      if (at.call == "rename " + copy + " " + exe) renameSeen = true;
      ASSERT_TRUE(mt::FileExists(exe));
      const std::string there = mt::ReadFile(exe);
      EXPECT_TRUE(there == oldLauncher || there == launcher) << there.size() << " bytes";
    } else {
      // It got through the start-up: the new launcher in place, no copy.
      EXPECT_EQ(mt::ReadFile(exe), launcher);
      EXPECT_FALSE(mt::FileExists(copy));
    }

    mt::Background next({exe, "-cmdLine"}, options);
    ASSERT_TRUE(next.WaitForOutput("Checking for new updater", seconds(30))) << next.Err();
    if (!run.killedAtStep) break;
  }
  EXPECT_TRUE(renameSeen);
}
