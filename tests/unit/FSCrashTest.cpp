// A writer process killed at random points while it stores blocks and saves
// its list: whatever it leaves must open and pass a deep check, run after
// run on the same folder, as a player's archive lives through restarts.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <csignal>
#include <random>
#include <thread>

TEST(FSCrash, KilledWriterAlwaysLeavesAnArchiveThatPassesADeepCheck) {
  mt::TempDir dir;
  std::mt19937 rng(20261222);
  for (int run = 0; run < 60; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    {
      mt::Background writer({mt::HelperPath("archive_writer"), "write", dir.path(), std::to_string(run)});
      // Every kill lands after the writer's first save, at a random moment
      // of the writes that follow.
      ASSERT_TRUE(writer.WaitForOutput("saved", std::chrono::seconds(60))) << writer.Err();
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
      ASSERT_EQ(kill(writer.pid(), SIGKILL), 0);
      EXPECT_EQ(writer.Wait(std::chrono::milliseconds(5000)), 128 + SIGKILL) << writer.Err();
    }
    mt::ProcResult check = mt::Run({mt::HelperPath("archive_writer"), "check", dir.path()});
    ASSERT_EQ(check.exitCode, 0) << check.err << mt::ReadFile(dir / "r3dlog.txt");
  }
}
