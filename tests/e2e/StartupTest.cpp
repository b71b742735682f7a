// Start-up checks and console mode of the real launcher.
#include "Startup.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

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

}  // namespace

TEST(Startup, ConsoleModeReportsTheOutcomeAndWaitsForEnter) {
  mt::TempDir dir;
  mt::ProcResult r = Launch(dir, {"-cmdLine"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The update cannot succeed in this build; whatever stops it, the outcome
  // line and the prompt are the console's.
  EXPECT_THAT(r.out, HasSubstr("Update error\n'"));
  EXPECT_THAT(r.out, HasSubstr("'\n\nPlease retry later\nPress enter to exit..."));
  std::string log = mt::ReadFile(dir / "r3dlog.txt");
  EXPECT_THAT(log, HasSubstr("Starting updater, v:0.1.0, cmd:-cmdLine\n"));
  EXPECT_THAT(log, HasSubstr("CUpdater::Stop()\n"));
  // Started from another folder than its own: the warning names both.
  EXPECT_THAT(r.err, HasSubstr("Warning: Updater current directory (" + dir.path() +
                               ") is different from working directory ("));
}

TEST(Startup, SteamSwitchCountsOnlyAsAWholeArgumentAndEachTime) {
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

TEST(Startup, CmdLineInsideALongerArgumentSelectsConsoleMode) {
  mt::TempDir dir;
  mt::ProcResult r = Launch(dir, {"x-cmdLiney"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Press enter to exit..."));
}

TEST(Startup, WindowedModeIsRefusedInThisBuild) {
  mt::TempDir dir;
  mt::ProcResult r = Launch(dir, {});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("-cmdLine"));
}

TEST(Startup, SecondLauncherSignalsTheFirstAndEndsSilently) {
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
  EXPECT_EQ(first.Wait(seconds(10)), 0);

  r3dNamedEvent stand_in;
  ASSERT_TRUE(stand_in.Create(kLauncherEventName));
  mt::ProcResult third = Launch(other, {"-cmdLine"});
  EXPECT_EQ(third.exitCode, 0);
  EXPECT_EQ(third.out, "");
  EXPECT_TRUE(stand_in.TestSignalled());
}

TEST(Startup, RunningGameStopsTheLauncherWithAWarning) {
  r3dNamedEvent game;
  ASSERT_TRUE(game.Create(kGameEventName));
  mt::TempDir dir;
  mt::ProcResult r = Launch(dir, {"-cmdLine"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("Warning: Game is already running"));
  EXPECT_THAT(r.out, Not(HasSubstr("Starting updater")));
  // No launcher event was created on the way: the running game is the
  // first check that ends the start.
  EXPECT_FALSE(game.TestSignalled());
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

TEST(Startup, WriteTestLeavesNoFileBehind) {
  mt::TempDir dir;
  ASSERT_EQ(Launch(dir, {"-cmdLine"}).exitCode, 0);
  EXPECT_FALSE(mt::FileExists(dir / "test.bin"));
}
