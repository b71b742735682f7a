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
#include <sys/stat.h>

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
  ASSERT_TRUE(mt::WaitUntil([&] {
    int queued = 0;
    return ioctl(reader, FIONREAD, &queued) == 0 && queued >= buffer;
  }, seconds(120))) << launcher.Err();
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
  EXPECT_THAT(r.err, HasSubstr("Updater: Failed to replace updater file\n\nPlease manually rename " +
                               copy + " to " + exe));
  // 500 ms for the old launcher, then ten attempts 100 ms apart.
  EXPECT_GE(took, milliseconds(1400));
  const std::string log = mt::ReadFile(dir / "r3dlog.txt");
  EXPECT_EQ(CountOf(log, "FinishSelfUpdate: cannot replace"), 10);
  EXPECT_THAT(log, Not(HasSubstr("Starting updater")));
  EXPECT_TRUE(mt::FileExists(copy));
  EXPECT_TRUE(mt::FileExists(exe + "/busy"));
}
