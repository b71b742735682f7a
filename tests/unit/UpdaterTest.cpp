// CUpdater's outcome handling, stop and text hand-over, with the main
// sequence replaced by each test's own steps.
#include "Updater.h"
#include "r3dArchiveLock.h"
#include "r3dInput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace std::chrono;

namespace {

class ScriptedUpdater : public CUpdater {
 public:
  std::function<void(ScriptedUpdater&)> script;
  using CUpdater::SleepOrStop;
  using CUpdater::WaitReadyToPlay;

 protected:
  void MainSequence() override { script(*this); }
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { r3dResetStop(); }
  void TearDown() override {
    r3dResetStop();
    gQuitRequested = false;
  }

  // Runs the script on the updater's main thread until it has ended.
  void RunToEnd(ScriptedUpdater& u) {
    u.Start();
    for (int i = 0; i < 500 && !u.mainThread_.HasEnded(); ++i) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(u.mainThread_.HasEnded());
    u.Stop();
  }
};

}  // namespace

TEST_F(UpdaterTest, FailUpdateEndsInFailedWithItsText) {
  ScriptedUpdater u;
  u.script = [](ScriptedUpdater& s) { s.FailUpdate("Failed to get %s", "current game build"); };
  RunToEnd(u);
  EXPECT_EQ(u.result_, CUpdater::RES_Failed);
  EXPECT_EQ(u.updErr1_.Get(), "Failed to get current game build");
}

TEST_F(UpdaterTest, RaisedMessageTextEndsInFailedWithTheText) {
  ScriptedUpdater u;
  u.script = [](ScriptedUpdater&) { throw "disk went away"; };
  RunToEnd(u);
  EXPECT_EQ(u.result_, CUpdater::RES_Failed);
  EXPECT_EQ(u.updErr1_.Get(), "disk went away");
}

TEST_F(UpdaterTest, FailureTextIsCutAt1023Characters) {
  ScriptedUpdater u;
  const std::string longText(3000, 'e');
  u.script = [&](ScriptedUpdater& s) { s.FailUpdate("%s", longText.c_str()); };
  RunToEnd(u);
  EXPECT_EQ(u.updErr1_.Get(), longText.substr(0, 1023));
}

TEST_F(UpdaterTest, UnexpectedExceptionEndsInFailedWithTheGeneralText) {
  ScriptedUpdater u;
  u.script = [](ScriptedUpdater&) { throw 42; };
  RunToEnd(u);
  EXPECT_EQ(u.result_, CUpdater::RES_Failed);
  EXPECT_EQ(u.updErr1_.Get(), "something wrong happened");
}

TEST_F(UpdaterTest, RequestStopAfterOkGivesStopped) {
  ScriptedUpdater u;
  u.script = [](ScriptedUpdater& s) {
    s.result_ = CUpdater::RES_Ok;
    s.SleepOrStop(60000);
  };
  u.Start();
  for (int i = 0; i < 500 && u.result_ != CUpdater::RES_Ok; ++i) std::this_thread::sleep_for(milliseconds(2));
  u.RequestStop();
  u.Stop();
  EXPECT_EQ(u.result_, CUpdater::RES_Stopped);
}

TEST_F(UpdaterTest, FailureAfterStopRequestStaysStopped) {
  // A transfer cut short by the stop fails its step; that must not turn the
  // user's close into an error.
  ScriptedUpdater u;
  std::atomic<bool> requested{false};
  u.script = [&](ScriptedUpdater& s) {
    while (!requested) std::this_thread::sleep_for(milliseconds(1));
    s.FailUpdate("There was a problem downloading from CDN server");
  };
  u.Start();
  u.RequestStop();
  requested = true;
  for (int i = 0; i < 500 && !u.mainThread_.HasEnded(); ++i) std::this_thread::sleep_for(milliseconds(2));
  u.Stop();
  EXPECT_EQ(u.result_, CUpdater::RES_Stopped);
}

TEST_F(UpdaterTest, ReadyToPlayAfterAStopRequestStaysStopped) {
  // The last checks end early on a stop and return as if all were well;
  // the sequence must not then report the close as a finished update.
  ScriptedUpdater u;
  std::atomic<bool> requested{false};
  u.script = [&](ScriptedUpdater& s) {
    while (!requested) std::this_thread::sleep_for(milliseconds(1));
    s.WaitReadyToPlay();
  };
  u.Start();
  u.RequestStop();
  requested = true;
  u.Stop();
  EXPECT_EQ(u.result_, CUpdater::RES_Stopped);
}

TEST_F(UpdaterTest, StopEndsAnArchivePassThatHoldsTheArchiveLock) {
  // Compaction holds the archive lock for its whole run and watches only the
  // quit request, which Stop must raise before it waits for that lock.
  ScriptedUpdater u;
  std::atomic<bool> holding{false};
  u.script = [&](ScriptedUpdater&) {
    std::lock_guard<std::recursive_mutex> archive(r3dArchiveLock());
    holding = true;
    for (int i = 0; i < 60000 && !gQuitRequested; ++i) std::this_thread::sleep_for(milliseconds(1));
  };
  u.Start();
  while (!holding) std::this_thread::sleep_for(milliseconds(1));
  auto start = steady_clock::now();
  u.Stop();
  EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
  EXPECT_TRUE(u.mainThread_.HasEnded());
}

TEST_F(UpdaterTest, StopIsPromptWhileTheThreadSleeps) {
  ScriptedUpdater u;
  std::atomic<bool> asleep{false};
  u.script = [&](ScriptedUpdater& s) {
    asleep = true;
    s.SleepOrStop(60000);
    s.FailUpdate("slept through the stop");
  };
  u.Start();
  while (!asleep) std::this_thread::sleep_for(milliseconds(1));
  auto start = steady_clock::now();
  u.Stop();
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  EXPECT_FALSE(u.mainThread_.IsStarted());
  EXPECT_EQ(u.result_, CUpdater::RES_Running);
  EXPECT_TRUE(u.updErr1_.IsEmpty());
}

TEST_F(UpdaterTest, StopDoesNotDeadlockWithAThreadBusyInTheLocks) {
  ScriptedUpdater u;
  u.script = [](ScriptedUpdater& s) {
    for (;;) {
      {
        std::lock_guard<std::mutex> jobs(s.csJobs_);
        r3dLogWrite("busy\n");
      }
      std::lock_guard<std::recursive_mutex> disk(s.csDisk_);
      s.SleepOrStop(0);
    }
  };
  u.Start();
  std::this_thread::sleep_for(milliseconds(50));
  auto start = steady_clock::now();
  u.RequestStop();
  u.Stop();
  EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
  // The window thread can take every lock afterwards.
  std::lock_guard<std::mutex> jobs(u.csJobs_);
  std::lock_guard<std::recursive_mutex> disk(u.csDisk_);
  r3dLogWrite("after stop\n");
}

TEST_F(UpdaterTest, WaitsForLoginThenReachesReadyToPlay) {
  // The real sequence's wait at the login step, driven as the console does.
  ScriptedUpdater u;
  u.script = [](ScriptedUpdater& s) {
    s.status_ = CUpdater::STATUS_Login;
    while (s.status_ != CUpdater::STATUS_Updating) s.SleepOrStop(50);
    s.result_ = CUpdater::RES_Ok;
  };
  u.Start();
  while (u.status_ != CUpdater::STATUS_Login) std::this_thread::sleep_for(milliseconds(1));
  std::this_thread::sleep_for(milliseconds(120));
  EXPECT_EQ(u.result_, CUpdater::RES_Running);
  u.status_ = CUpdater::STATUS_Updating;
  for (int i = 0; i < 500 && u.result_ != CUpdater::RES_Ok; ++i) std::this_thread::sleep_for(milliseconds(2));
  EXPECT_EQ(u.result_, CUpdater::RES_Ok);
  u.Stop();
}

TEST_F(UpdaterTest, TextsNeverTearForAReader) {
  ScriptedUpdater u;
  const std::string a(1023, 'a'), b(1023, 'b');
  std::atomic<bool> done{false};
  u.script = [&](ScriptedUpdater& s) {
    for (int i = 0; i < 20000; ++i) {
      s.updMsg1_.Set(i % 2 ? a.c_str() : b.c_str());
      s.updErr1_.Format("%s", i % 2 ? b.c_str() : a.c_str());
    }
    done = true;
  };
  u.Start();
  int reads = 0;
  char text[1024];
  while (!done) {
    for (LockedText<1024>* t : {&u.updMsg1_, &u.updErr1_}) {
      t->Get(text, sizeof(text));
      std::string got = text;
      if (!got.empty()) {
        ASSERT_TRUE(got == a || got == b) << "torn text";
      }
    }
    ++reads;
    std::this_thread::sleep_for(microseconds(200));
  }
  u.Stop();
  EXPECT_GT(reads, 0);
}

TEST_F(UpdaterTest, ProgressPercentRules) {
  DownloadProgress p;
  EXPECT_EQ(p.Percent(), 0.0);
  p.Set(50, 200);
  EXPECT_DOUBLE_EQ(p.Percent(), 25.0);
  p.Set(300, 200);
  EXPECT_EQ(p.Percent(), 100.0);
}
