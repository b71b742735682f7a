// Start-up checks and console mode of the real launcher.
#include "BuildSettings.h"
#include "HttpUrl.h"
#include "NginxServer.h"
#include "Startup.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono;

namespace {

mt::ProcResult Launch(const mt::TempDir& dir, std::vector<std::string> args, std::string input = "") {
  args.insert(args.begin(), mt::LauncherPath());
  mt::ProcOptions options;
  options.cwd = dir.path();
  options.input = std::move(input);
  return mt::Run(args, options);
}

std::vector<std::string> LaunchArgs(std::vector<std::string> args) {
  args.insert(args.begin(), mt::LauncherPath());
  return args;
}

int PortOf(const char* url) {
  HttpUrl parsed;
  if (!ParseHttpUrl(url, &parsed)) throw std::runtime_error(std::string("not a URL: ") + url);
  return parsed.port;
}

// Console runs that reach an outcome quickly: the content server names this
// launcher's own version (no self-update) and publishes no game build, so
// the run fails at once at the game build check instead of sitting through
// the launcher descriptor's retries.
class StartupConsole : public ::testing::Test {
 protected:
  static mt::NginxOptions OnTheLauncherPorts() {
    mt::NginxOptions o;
    o.httpPort = PortOf(gUpdaterFolderUrl);
    o.httpsPort = PortOf(gUpdaterXmlUrl);
    return o;
  }
  void SetUp() override {
    server_.Put("vq/updater/vqupd.xml", std::string("<p><u url=\"") + gUpdaterFolderUrl +
                                            "none\" crc=\"1\" size=\"1\" ver=\"" + gLauncherVersion +
                                            "\"/></p>");
  }
  mt::NginxServer server_{OnTheLauncherPorts()};
};

}  // namespace

TEST_F(StartupConsole, ConsoleModeReportsTheOutcomeAndWaitsForEnter) {
  mt::TempDir dir;
  mt::ProcResult r = Launch(dir, {"-cmdLine"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Update error\n'Failed to get current game build'"));
  EXPECT_THAT(r.out, HasSubstr("'\n\nPlease retry later\nPress enter to exit..."));
  std::string log = mt::ReadFile(dir / "r3dlog.txt");
  EXPECT_THAT(log, HasSubstr("Starting updater, v:0.1.0, cmd:-cmdLine\n"));
  EXPECT_THAT(log, HasSubstr("CUpdater::Stop()\n"));
  // Started from another folder than its own: the warning names both.
  EXPECT_THAT(r.err, HasSubstr("Warning: Updater current directory (" + dir.path() +
                               ") is different from working directory ("));
}

TEST_F(StartupConsole, SteamSwitchCountsOnlyAsAWholeArgumentAndEachTime) {
  mt::TempDir dir;
  mt::ProcResult r = Launch(dir, {"-cmdLine", "-steam", "x-steam", "-steam"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string log = mt::ReadFile(dir / "r3dlog.txt");
  size_t first = log.find("Trying to init steam\n");
  ASSERT_NE(first, std::string::npos);
  size_t second = log.find("Trying to init steam\n", first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(log.find("Trying to init steam\n", second + 1), std::string::npos);
}

TEST_F(StartupConsole, CmdLineInsideALongerArgumentSelectsConsoleMode) {
  mt::TempDir dir;
  mt::ProcResult r = Launch(dir, {"x-cmdLiney"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Press enter to exit..."));
}

// Without a display there is no window to run in: the launcher says so and
// ends, rather than running an update no one sees.
TEST(Startup, WithoutADisplayTheWindowCannotBeMade) {
  mt::TempDir dir;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  mt::ProcResult r = Launch(dir, {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("Error: Window Creation Failed"));
  EXPECT_THAT(mt::ReadFile(dir / "r3dlog.txt"), Not(HasSubstr("Checking for new updater")));
}

TEST_F(StartupConsole, SecondLauncherSignalsTheFirstAndEndsSilently) {
  mt::TempDir dir;
  mt::ProcOptions options;
  options.cwd = dir.path();
  mt::Background first(LaunchArgs({"-cmdLine"}), options);
  ASSERT_TRUE(first.WaitForOutput("Press enter to exit...", seconds(60))) << first.Err();

  // This test process listens in the first launcher's place once it is gone,
  // to see the second launcher's signal.
  mt::TempDir other;
  mt::ProcResult second = Launch(other, {"-cmdLine"});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  EXPECT_FALSE(mt::FileExists(other / "r3dlog.txt"));

  first.WriteInput("\n");
  EXPECT_EQ(first.Wait(seconds(60)), 0);

  r3dNamedEvent stand_in;
  ASSERT_TRUE(stand_in.Create(kLauncherEventName));
  mt::ProcResult third = Launch(other, {"-cmdLine"});
  EXPECT_EQ(third.exitCode, 0);
  EXPECT_EQ(third.out, "");
  EXPECT_TRUE(stand_in.TestSignalled());
}

TEST(Startup, RunningGameStopsTheLauncherWithAWarning) {
  // A launcher seems to run as well: a start that checked for it first
  // would signal this stand-in and end silently.
  r3dNamedEvent game, launcher;
  ASSERT_TRUE(game.Create(kGameEventName));
  ASSERT_TRUE(launcher.Create(kLauncherEventName));
  mt::TempDir dir;
  mt::ProcResult r = Launch(dir, {"-cmdLine"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("Warning: Game is already running"));
  EXPECT_THAT(r.out, Not(HasSubstr("Starting updater")));
  EXPECT_FALSE(launcher.TestSignalled());
}

TEST(Startup, GenerateModeRunsEvenWhileALauncherRuns) {
  r3dNamedEvent running;
  ASSERT_TRUE(running.Create(kLauncherEventName));
  mt::TempDir dir;
  mt::ProcResult r = Launch(dir, {"-generate"});
  // Reached the generate mode rather than ending as a second launcher.
  EXPECT_FALSE(running.TestSignalled());
  EXPECT_THAT(r.err, HasSubstr("Updater XML: XML vqupd.xml generated"));
}

TEST(Startup, UnwritableInstallFolderGivesTheUacMessage) {
  mt::TempDir dir;
  // A folder named test.bin: the write test fails even for root.
  ASSERT_EQ(mkdir((dir / "test.bin").c_str(), 0755), 0);
  mt::ProcResult r = Launch(dir, {"-cmdLine"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("UAC problem: Updater must be run from administrator"));
  EXPECT_THAT(r.out, Not(HasSubstr("Starting updater")));
}

TEST_F(StartupConsole, WriteTestLeavesNoFileBehind) {
  mt::TempDir dir;
  ASSERT_EQ(Launch(dir, {"-cmdLine"}).exitCode, 0);
  EXPECT_FALSE(mt::FileExists(dir / "test.bin"));
}

TEST_F(StartupConsole, AFolderInUseByAnotherLauncherIsLeftAlone) {
  // A launcher in another sandbox (its events out of reach) holds the
  // folder's lock: this one ends as a second launcher does, writing nothing.
  mt::TempDir dir, outside;
  r3dFileLock other;
  ASSERT_EQ(other.Take((dir / "VQ.lock").c_str()), r3dFileLock::LOCK_TAKEN);
  mt::ProcResult busy = Launch(dir, {"-cmdLine"});
  EXPECT_EQ(busy.exitCode, 0);
  EXPECT_EQ(busy.out, "");
  EXPECT_EQ(busy.err, "");
  EXPECT_FALSE(mt::FileExists(dir / "r3dlog.txt"));
  other.Release();

  // Free again, the folder is used; a link planted in the lock's place is
  // replaced, never followed.
  ASSERT_EQ(unlink((dir / "VQ.lock").c_str()), 0);
  ASSERT_EQ(symlink((outside / "planted").c_str(), (dir / "VQ.lock").c_str()), 0);
  mt::ProcResult free = Launch(dir, {"-cmdLine"}, "\n");
  EXPECT_THAT(free.out, HasSubstr("Starting updater"));
  EXPECT_FALSE(mt::FileExists(outside / "planted"));
  struct stat st = {};
  ASSERT_EQ(lstat((dir / "VQ.lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

namespace {

// What can be planted at the lock's name instead of a lock file.
void PlantAtLock(const std::string& kind, const std::string& lock, const std::string& outside) {
  if (kind == "empty folder") {
    ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
  } else if (kind == "fifo") {
    ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0);
  } else if (kind == "link") {
    ASSERT_EQ(symlink((outside + "/planted").c_str(), lock.c_str()), 0);
  } else if (kind == "socket") {
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(lock.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, lock.c_str(), lock.size());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    close(s);
  }
}

}  // namespace

TEST_F(StartupConsole, WhateverIsPlantedAtTheLockBecomesALockThatHolds) {
  for (const std::string kind : {"empty folder", "fifo", "link", "socket"}) {
    mt::TempDir dir, outside;
    const std::string lock = dir / "VQ.lock";
    PlantAtLock(kind, lock, outside.path());
    mt::ProcOptions options;
    options.cwd = dir.path();
    mt::Background first(LaunchArgs({"-cmdLine"}), options);
    ASSERT_TRUE(first.WaitForOutput("Press enter to exit...", seconds(60))) << kind << first.Err();
    struct stat st = {};
    ASSERT_EQ(lstat(lock.c_str(), &st), 0) << kind;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << kind;
    EXPECT_FALSE(mt::FileExists(outside / "planted")) << kind;
    // Held: a launcher out of reach of the first one's event finds it busy.
    r3dFileLock other;
    EXPECT_EQ(other.Take(lock.c_str()), r3dFileLock::LOCK_BUSY) << kind;
    first.WriteInput("\n");
    EXPECT_EQ(first.Wait(seconds(60)), 0) << kind;
  }
}

TEST_F(StartupConsole, AFolderWithFilesAtTheLockEndsTheRunAndIsKept) {
  mt::TempDir dir;
  ASSERT_EQ(mkdir((dir / "VQ.lock").c_str(), 0755), 0);
  mt::WriteFile(dir / "VQ.lock/notes.txt", "someone's");
  mt::ProcResult r = Launch(dir, {"-cmdLine"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("Error: Can not lock the install folder\n" + dir.path() +
                               "\n(VQ.lock: Directory not empty)\n\nNothing was changed."));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(mt::ReadTree(dir.path()),
            (std::map<std::string, std::string>{{"VQ.lock/notes.txt", "someone's"}}));
}

TEST_F(StartupConsole, ALockThatCannotBeTakenEndsTheRunWritingNothing) {
  // The lock file is a read-only mount in this test's own mount namespace:
  // it cannot be opened for the lock, removed or replaced, while the
  // folder itself stays writable.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace here";
  mt::TempDir dir, elsewhere;
  mt::WriteFile(elsewhere / "lock", "");
  mt::WriteFile(dir / "VQ.lock", "");
  ASSERT_EQ(mount((elsewhere / "lock").c_str(), (dir / "VQ.lock").c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  ASSERT_EQ(mount(nullptr, (dir / "VQ.lock").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  mt::ProcResult r = Launch(dir, {"-cmdLine"});
  umount2((dir / "VQ.lock").c_str(), MNT_DETACH);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("Error: Can not lock the install folder\n" + dir.path() +
                               "\n(VQ.lock: Read-only file system)"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(mt::ReadTree(dir.path()), (std::map<std::string, std::string>{{"VQ.lock", ""}}));
}

// A stop signal ends a console run even where no stop request reaches a
// thread.
TEST(StartupStop, AStopSignalEndsARunWhoseThreadsAreStuck) {
  // The log is a FIFO no one reads, mounted over r3dlog.txt so it cannot be
  // replaced: once its buffer is full every thread that logs stops in the
  // write, the one that handles the stop among them.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace here";
  // Nothing published: the launcher descriptor is fetched again every 3 s,
  // with log lines each time.
  mt::NginxOptions ports;
  ports.httpPort = PortOf(gUpdaterFolderUrl);
  ports.httpsPort = PortOf(gUpdaterXmlUrl);
  mt::NginxServer server(ports);
  mt::TempDir dir, elsewhere;
  const std::string fifo = elsewhere / "log-fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  mt::WriteFile(dir / "r3dlog.txt", "");
  ASSERT_EQ(mount(fifo.c_str(), (dir / "r3dlog.txt").c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  const int log = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(log, 0);
  ASSERT_GT(fcntl(log, F_SETPIPE_SZ, 4096), 0);
  char buf[4096];
  const auto drain = [&] {
    while (read(log, buf, sizeof(buf)) > 0) {
    }
  };

  mt::ProcOptions options;
  options.cwd = dir.path();
  mt::Background run(LaunchArgs({"-cmdLine"}), options);
  // Read while the run starts; its first status line on stdout shows the
  // console loop runs (and takes stop signals).
  ASSERT_TRUE(mt::WaitUntil(
      [&] {
        drain();
        return run.Out().find("Checking for new updater") != std::string::npos;
      },
      seconds(60)))
      << run.Err();
  std::memset(buf, '.', sizeof(buf));
  while (write(log, buf, sizeof(buf)) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_EQ(run.Wait(seconds(60)), 0) << run.Err();
  close(log);
  umount2((dir / "r3dlog.txt").c_str(), MNT_DETACH);
}
