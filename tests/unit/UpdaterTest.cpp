// CUpdater's outcome handling, stop and text hand-over, with the main
// sequence replaced by each test's own steps.
#include "MainRoutine.h"
#include "Updater.h"
#include "UpdaterTestSeam.h"
#include "r3dArchiveLock.h"
#include "r3dInput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

using namespace std::chrono;

namespace {

class ScriptedUpdater : public CUpdater {
 public:
  std::function<void(CUpdaterTestSeam&)> script;

 protected:
  void MainSequence() override {
    CUpdaterTestSeam in(*this);
    script(in);
  }
};

// Waits until `done` holds. The minute is no figure of the code: it only
// turns a wait that never ends into a failure instead of a hung test.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 60000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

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
    ASSERT_TRUE(WaitFor([&] { return CUpdaterTestSeam(u).mainThread().HasEnded(); }));
    u.Stop();
  }
};

}  // namespace

TEST_F(UpdaterTest, FailUpdateEndsInFailedWithItsText) {
  ScriptedUpdater u;
  u.script = [](CUpdaterTestSeam& s) { s.FailUpdate("Failed to get %s", "current game build"); };
  RunToEnd(u);
  EXPECT_EQ(u.View().result, CUpdater::RES_Failed);
  EXPECT_EQ(u.View().error, "Failed to get current game build");
}

TEST_F(UpdaterTest, RaisedMessageTextEndsInFailedWithTheText) {
  ScriptedUpdater u;
  u.script = [](CUpdaterTestSeam&) { throw "disk went away"; };
  RunToEnd(u);
  EXPECT_EQ(u.View().result, CUpdater::RES_Failed);
  EXPECT_EQ(u.View().error, "disk went away");
}

TEST_F(UpdaterTest, FailureTextIsCutAt1023Characters) {
  ScriptedUpdater u;
  const std::string longText(3000, 'e');
  u.script = [&](CUpdaterTestSeam& s) { s.FailUpdate("%s", longText.c_str()); };
  RunToEnd(u);
  EXPECT_EQ(u.View().error, longText.substr(0, 1023));
}

TEST_F(UpdaterTest, UnexpectedExceptionEndsInFailedWithTheGeneralText) {
  ScriptedUpdater u;
  u.script = [](CUpdaterTestSeam&) { throw 42; };
  RunToEnd(u);
  EXPECT_EQ(u.View().result, CUpdater::RES_Failed);
  EXPECT_EQ(u.View().error, "something wrong happened");
}

TEST_F(UpdaterTest, RequestStopAfterOkGivesStopped) {
  ScriptedUpdater u;
  u.script = [](CUpdaterTestSeam& s) {
    s.result() = CUpdater::RES_Ok;
    s.SleepOrStop(60000);
  };
  u.Start();
  ASSERT_TRUE(WaitFor([&] { return u.View().result == CUpdater::RES_Ok; }));
  u.RequestStop();
  u.Stop();
  EXPECT_EQ(u.View().result, CUpdater::RES_Stopped);
}

TEST_F(UpdaterTest, FailureAfterStopRequestStaysStopped) {
  // A transfer cut short by the stop fails its step; that must not turn the
  // user's close into an error.
  ScriptedUpdater u;
  std::atomic<bool> requested{false};
  u.script = [&](CUpdaterTestSeam& s) {
    while (!requested) std::this_thread::sleep_for(milliseconds(1));
    s.FailUpdate("There was a problem downloading from CDN server");
  };
  u.Start();
  u.RequestStop();
  requested = true;
  ASSERT_TRUE(WaitFor([&] { return CUpdaterTestSeam(u).mainThread().HasEnded(); }));
  u.Stop();
  EXPECT_EQ(u.View().result, CUpdater::RES_Stopped);
}

TEST_F(UpdaterTest, ReadyToPlayAfterAStopRequestStaysStopped) {
  // The last checks end early on a stop and return as if all were well;
  // the sequence must not then report the close as a finished update.
  ScriptedUpdater u;
  std::atomic<bool> requested{false};
  u.script = [&](CUpdaterTestSeam& s) {
    while (!requested) std::this_thread::sleep_for(milliseconds(1));
    s.WaitReadyToPlay();
  };
  u.Start();
  u.RequestStop();
  requested = true;
  u.Stop();
  EXPECT_EQ(u.View().result, CUpdater::RES_Stopped);
}

TEST_F(UpdaterTest, StopEndsAnArchivePassThatHoldsTheArchiveLock) {
  // Compaction holds the archive lock for its whole run and watches only the
  // quit request, which Stop must raise before it waits for that lock.
  ScriptedUpdater u;
  std::atomic<bool> holding{false}, endedByQuit{false};
  u.script = [&](CUpdaterTestSeam&) {
    std::lock_guard<std::recursive_mutex> archive(r3dArchiveLock());
    holding = true;
    // The pass gives up on its own after a minute: without the quit request
    // Stop would wait that long and the flag below stays false.
    WaitFor([] { return gQuitRequested.load(); });
    endedByQuit = gQuitRequested.load();
  };
  u.Start();
  ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
  u.Stop();
  ASSERT_TRUE(WaitFor([&] { return CUpdaterTestSeam(u).mainThread().HasEnded(); }));
  EXPECT_TRUE(endedByQuit);
}

TEST_F(UpdaterTest, StopEndsTheThreadWhileItSleeps) {
  ScriptedUpdater u;
  u.script = [&](CUpdaterTestSeam& s) {
    s.SleepOrStop(3600 * 1000);
    s.FailUpdate("slept through the stop");
  };
  u.Start();
  u.Stop();
  // An hour's sleep ends only by the stop; the thread leaves without an outcome.
  ASSERT_TRUE(WaitFor([&] { return CUpdaterTestSeam(u).mainThread().HasEnded(); }));
  EXPECT_FALSE(CUpdaterTestSeam(u).mainThread().IsStarted());
  EXPECT_EQ(u.View().result, CUpdater::RES_Running);
  EXPECT_TRUE(u.View().error.empty());
  EXPECT_TRUE(u.AllThreadsEnded());
}

TEST_F(UpdaterTest, StopDoesNotDeadlockWithAThreadBusyInTheLocks) {
  // A deadlock here hangs the test until the runner's time limit fails it.
  ScriptedUpdater u;
  std::atomic<int> rounds{0};
  u.script = [&](CUpdaterTestSeam& s) {
    for (;;) {
      {
        auto jobs = s.pipeline().HoldLockForTest();
        r3dLogWrite("busy\n");
      }
      std::lock_guard<std::recursive_mutex> disk(s.csDisk());
      ++rounds;
      s.SleepOrStop(0);
    }
  };
  u.Start();
  ASSERT_TRUE(WaitFor([&] { return rounds >= 100; }));
  u.RequestStop();
  u.Stop();
  // The window thread can take every lock afterwards.
  auto jobs = CUpdaterTestSeam(u).pipeline().HoldLockForTest();
  std::lock_guard<std::recursive_mutex> disk(CUpdaterTestSeam(u).csDisk());
  r3dLogWrite("after stop\n");
}

TEST_F(UpdaterTest, UpdaterOutlivesAThreadThatStopGaveUp) {
  // A thread that ignores the stop is given up by Stop and still uses the
  // updater afterwards: releasing the updater must not free it under it.
  std::atomic<bool> running{false}, release{false}, destroyed{false};
  struct Tracked : ScriptedUpdater {
    std::atomic<bool>* destroyed = nullptr;
    ~Tracked() override { *destroyed = true; }
  };
  auto owned = std::make_unique<Tracked>();
  Tracked* u = owned.get();  // still reachable once the routine gave it up
  u->destroyed = &destroyed;
  u->script = [&](CUpdaterTestSeam& s) {
    running = true;
    while (!release) std::this_thread::sleep_for(milliseconds(1));
    s.updMsg().Set("still here");
  };
  u->Start();
  ASSERT_TRUE(WaitFor([&] { return running.load(); }));
  u->Stop();
  EXPECT_FALSE(u->AllThreadsEnded());
  ReleaseUpdater(std::move(owned));
  EXPECT_FALSE(destroyed);

  release = true;
  ASSERT_TRUE(WaitFor([&] { return CUpdaterTestSeam(*u).mainThread().HasEnded(); }));
  EXPECT_EQ(u->View().message, "still here");
  EXPECT_TRUE(u->AllThreadsEnded());
  // What was left to the process end is taken back and released again.
  ReleaseUpdater(std::unique_ptr<CUpdater>(u));
  EXPECT_TRUE(destroyed);
}

TEST_F(UpdaterTest, LoginWaitShowsTheStepAndEndsWhenTheDriverMovesOn) {
  // The main sequence's own wait, driven as the console loop drives it.
  ScriptedUpdater u;
  std::atomic<bool> returned{false};
  std::atomic<CUpdater::EStatus> seenAtReturn{CUpdater::STATUS_Checking};
  u.script = [&](CUpdaterTestSeam& s) {
    s.updMsg().Set("Checking for new updater");
    s.WaitForLogin();
    seenAtReturn = s.status().load();
    returned = true;
  };
  u.Start();
  // The step is announced through the state-change event, which nothing
  // else sets in this script.
  ASSERT_TRUE(WaitFor([&] { return u.WaitForStateChange(0); }));
  EXPECT_EQ(u.View().status, CUpdater::STATUS_Login);
  EXPECT_TRUE(u.View().message.empty());
  EXPECT_FALSE(returned);
  u.SkipLogin();
  ASSERT_TRUE(WaitFor([&] { return CUpdaterTestSeam(u).mainThread().HasEnded(); }));
  EXPECT_TRUE(returned);
  EXPECT_EQ(seenAtReturn, CUpdater::STATUS_Updating);
  EXPECT_EQ(u.View().result, CUpdater::RES_Running);
  u.Stop();
}

TEST_F(UpdaterTest, StopEndsTheLoginWait) {
  ScriptedUpdater u;
  std::atomic<bool> returned{false};
  u.script = [&](CUpdaterTestSeam& s) {
    s.WaitForLogin();
    returned = true;
  };
  u.Start();
  ASSERT_TRUE(WaitFor([&] { return u.View().status == CUpdater::STATUS_Login; }));
  u.RequestStop();
  u.Stop();
  ASSERT_TRUE(WaitFor([&] { return CUpdaterTestSeam(u).mainThread().HasEnded(); }));
  EXPECT_FALSE(returned);
  EXPECT_EQ(u.View().status, CUpdater::STATUS_Login);
  EXPECT_EQ(u.View().result, CUpdater::RES_Stopped);
}

TEST_F(UpdaterTest, TextsNeverTearForAReader) {
  // The writer keeps rewriting both texts until the reader has seen each of
  // them change; every read overlaps the writes.
  ScriptedUpdater u;
  const std::string a(1023, 'a'), b(1023, 'b');
  std::atomic<bool> readerDone{false};
  std::atomic<long> writes{0};
  u.script = [&](CUpdaterTestSeam& s) {
    for (long i = 0; !readerDone; ++i) {
      s.updMsg().Set(i % 2 ? a.c_str() : b.c_str());
      s.updErr().Format("%s", i % 2 ? b.c_str() : a.c_str());
      ++writes;
    }
  };
  u.Start();
  ASSERT_TRUE(WaitFor([&] { return writes > 0; }));
  int reads = 0;
  bool seen[2][2] = {};  // [text][a or b]
  bool torn = false;
  while (!torn && (reads < 2000 || !(seen[0][0] && seen[0][1] && seen[1][0] && seen[1][1]))) {
    const CUpdater::Snapshot view = u.View();
    int which = 0;
    for (const std::string* got : {&view.message, &view.error}) {
      torn = torn || (*got != a && *got != b);
      seen[which++][*got == b] = true;
    }
    ++reads;
  }
  readerDone = true;
  u.Stop();
  EXPECT_FALSE(torn);
  EXPECT_GE(writes, 2);
}

TEST_F(UpdaterTest, ProgressPercentRules) {
  DownloadProgress p;
  EXPECT_EQ(p.Percent(), 0.0);
  p.Set(50, 200);
  EXPECT_DOUBLE_EQ(p.Percent(), 25.0);
  p.Set(300, 200);
  EXPECT_EQ(p.Percent(), 100.0);
}

TEST_F(UpdaterTest, ViewCarriesEveryShownValue) {
  ScriptedUpdater u;
  std::atomic<bool> written{false};
  u.script = [&](CUpdaterTestSeam& s) {
    s.updMsg().Set("Downloading");
    s.updErr().Set("an earlier failure");
    s.progress().Set(30, 120);
    s.serverInfo().SetState(ServerInfo::STATE_Fetched);
    s.serverInfo().SetStatus("OFFLINE");
    s.login().SetMessage("Login failed, please try again later");
    s.status() = CUpdater::STATUS_Updating;
    s.result() = CUpdater::RES_Ok;
    written = true;
    s.SleepOrStop(3600 * 1000);
  };
  const CUpdater::Snapshot before = u.View();
  EXPECT_EQ(before.status, CUpdater::STATUS_Checking);
  EXPECT_EQ(before.result, CUpdater::RES_Running);
  EXPECT_EQ(before.message, "");
  EXPECT_EQ(before.percent, 0.0);
  EXPECT_EQ(before.serverInfoState, ServerInfo::STATE_None);
  EXPECT_STREQ(before.loginMessage, "");

  u.Start();
  ASSERT_TRUE(WaitFor([&] { return written.load(); }));
  const CUpdater::Snapshot v = u.View();
  u.Stop();
  EXPECT_EQ(v.status, CUpdater::STATUS_Updating);
  EXPECT_EQ(v.result, CUpdater::RES_Ok);
  EXPECT_EQ(v.message, "Downloading");
  EXPECT_EQ(v.error, "an earlier failure");
  EXPECT_EQ(v.done, 30u);
  EXPECT_EQ(v.total, 120u);
  EXPECT_DOUBLE_EQ(v.percent, 25.0);
  EXPECT_EQ(v.serverInfoState, ServerInfo::STATE_Fetched);
  EXPECT_EQ(v.serverStatus, "OFFLINE");
  EXPECT_STREQ(v.loginMessage, "Login failed, please try again later");
}

TEST_F(UpdaterTest, ViewDoesNotWaitForAThreadHoldingTheUpdatersLocks) {
  // A long write holds the job list, the disk and the archive locks (and
  // logs while it does); the window's frame must not wait for it.
  ScriptedUpdater u;
  std::atomic<bool> holding{false}, release{false};
  u.script = [&](CUpdaterTestSeam& s) {
    auto jobs = s.pipeline().HoldLockForTest();
    std::lock_guard<std::recursive_mutex> disk(s.csDisk());
    std::lock_guard<std::recursive_mutex> archive(r3dArchiveLock());
    s.updMsg().Set("Optimizing game data");
    holding = true;
    // Gives up after a minute, so a View that waits for these locks returns
    // only once they are free and the check below fails.
    WaitFor([&] { return release.load(); });
    holding = false;
  };
  u.Start();
  ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
  const CUpdater::Snapshot v = u.View();
  EXPECT_TRUE(holding) << "the view waited for the locks";
  EXPECT_EQ(v.message, "Optimizing game data");
  release = true;
  ASSERT_TRUE(WaitFor([&] { return CUpdaterTestSeam(u).mainThread().HasEnded(); }));
  u.Stop();
}

TEST_F(UpdaterTest, SkipLoginActsOnlyAtTheLoginStep) {
  ScriptedUpdater u;
  u.SkipLogin();
  EXPECT_EQ(u.View().status, CUpdater::STATUS_Checking);
  CUpdaterTestSeam(u).status() = CUpdater::STATUS_Login;
  u.SkipLogin();
  EXPECT_EQ(u.View().status, CUpdater::STATUS_Updating);
}

TEST_F(UpdaterTest, ReadyToPlayTextFollowsTheServerStatus) {
  // The final wait offers Play only while the servers say ONLINE, in any case.
  struct Case {
    const char* status;
    const char* text;
  };
  for (const Case& c :
       {Case{"", "Update success, waiting for servers"},
        Case{"OFFLINE", "Update success, waiting for servers"}, Case{"online", "Press Play to launch game"},
        Case{"ONLINE", "Press Play to launch game"}}) {
    SCOPED_TRACE(c.status);
    r3dResetStop();
    ScriptedUpdater u;
    CUpdaterTestSeam(u).serverInfo().SetStatus(c.status);
    u.script = [](CUpdaterTestSeam& s) { s.WaitReadyToPlay(); };
    u.Start();
    EXPECT_TRUE(WaitFor([&] { return !u.View().message.empty(); }));
    u.Stop();
    const CUpdater::Snapshot v = u.View();
    EXPECT_EQ(v.result, CUpdater::RES_Ok);
    EXPECT_EQ(v.message, c.text);
  }
}
