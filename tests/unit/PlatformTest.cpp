// The platform layer's events, stop request, threads and named events.
#include "r3dPlatform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

using namespace std::chrono;

namespace {

std::string UniqueName(const char* base) {
  std::random_device rd;
  return std::string(base) + "_" + std::to_string(rd()) + "_" + std::to_string(getpid());
}

milliseconds Since(steady_clock::time_point t) {
  return duration_cast<milliseconds>(steady_clock::now() - t);
}

// Waits for the thread's body to return (a minute at most: a body that
// never returns fails the test instead of hanging it).
bool WaitEnded(const r3dThread& t) {
  for (int i = 0; i < 60000 && !t.HasEnded(); ++i) std::this_thread::sleep_for(milliseconds(1));
  return t.HasEnded();
}

class StopTest : public ::testing::Test {
 protected:
  void SetUp() override { r3dResetStop(); }
  void TearDown() override { r3dResetStop(); }
};

}  // namespace

TEST(NamedEvent, CreateExistsSignalAndClose) {
  const std::string name = UniqueName("Test\\Event");
  EXPECT_FALSE(r3dNamedEvent::Exists(name.c_str()));
  EXPECT_FALSE(r3dNamedEvent::Signal(name.c_str()));

  r3dNamedEvent owner;
  ASSERT_TRUE(owner.Create(name.c_str()));
  EXPECT_TRUE(r3dNamedEvent::Exists(name.c_str()));
  // Testing for the event is no signal.
  EXPECT_FALSE(owner.TestSignalled());

  r3dNamedEvent second;
  EXPECT_FALSE(second.Create(name.c_str()));

  EXPECT_TRUE(r3dNamedEvent::Signal(name.c_str()));
  EXPECT_TRUE(r3dNamedEvent::Signal(name.c_str()));
  EXPECT_TRUE(owner.TestSignalled());
  EXPECT_FALSE(owner.TestSignalled());  // auto reset: both signals consumed

  owner.Close();
  EXPECT_FALSE(r3dNamedEvent::Exists(name.c_str()));
  EXPECT_TRUE(second.Create(name.c_str()));
}

TEST(NamedEvent, CloseWhileAnotherThreadTestsIt) {
  // The window tests the event every frame while a self-update may close
  // it from the updater's thread. After the close the tester must see no
  // signal, and must not reach the descriptor number the process hands out
  // next (here to another event, whose signal it would otherwise swallow).
  for (int round = 0; round < 200; ++round) {
    const std::string name = UniqueName("Test\\Racing");
    const std::string next = name + "_next";
    r3dNamedEvent ev;
    ASSERT_TRUE(ev.Create(name.c_str()));
    std::atomic<bool> closed{false};
    std::atomic<bool> signalledAfterClose{false};
    std::thread tester([&] {
      while (!closed) ev.TestSignalled();
      signalledAfterClose = ev.TestSignalled();
    });
    r3dNamedEvent::Signal(name.c_str());
    ev.Close();
    r3dNamedEvent other;
    EXPECT_TRUE(other.Create(next.c_str()));
    EXPECT_TRUE(r3dNamedEvent::Signal(next.c_str()));
    closed = true;
    tester.join();
    EXPECT_FALSE(signalledAfterClose);
    EXPECT_FALSE(ev.IsOpen());
    EXPECT_FALSE(r3dNamedEvent::Exists(name.c_str()));
    EXPECT_TRUE(other.TestSignalled()) << "round " << round;
  }
}

TEST_F(StopTest, SleepEndsAtOnceWhenStopIsRequested) {
  // An hour's sleep: the join below returns only because the stop ended it.
  bool full = true;
  std::thread sleeper([&] { full = r3dSleep(3600 * 1000); });
  r3dRequestStop();
  sleeper.join();
  EXPECT_FALSE(full);
  EXPECT_FALSE(r3dSleep(1));  // stays requested
}

TEST_F(StopTest, SleepRunsItsTimeWithoutStop) {
  auto start = steady_clock::now();
  EXPECT_TRUE(r3dSleep(30));
  EXPECT_GE(Since(start), milliseconds(30));
}

TEST_F(StopTest, EventsWaitSetAndReset) {
  r3dEvent manual(true), automatic(false);
  EXPECT_FALSE(manual.Wait(10));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));  // manual reset stays set
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));

  automatic.Set();
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));  // one wait cleared it

  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(30));
    automatic.Set();
  });
  EXPECT_TRUE(automatic.Wait(-1));  // ends only by the other thread's Set
  setter.join();
}

// The stop request wakes waits already under way, with or without a limit;
// the pause only makes it likely that they are (either way the wait must end
// unset).
TEST_F(StopTest, EventWaitsEndOnStop) {
  for (int limit : {-1, 3600 * 1000}) {
    r3dResetStop();
    r3dEvent gate(true), other(false);
    bool set = true, otherSet = true;
    std::thread waiter([&] { set = gate.Wait(limit); });
    std::thread second([&] { otherSet = other.Wait(limit); });
    std::this_thread::sleep_for(milliseconds(20));
    r3dRequestStop();
    waiter.join();
    second.join();
    EXPECT_FALSE(set) << limit;
    EXPECT_FALSE(otherSet) << limit;
  }
}

TEST(Thread, JoinUntilJoinsOrGivesUp) {
  r3dThread quick, stuck;
  std::atomic<bool> release{false};
  quick.Start([] {});
  stuck.Start([&] {
    while (!release) std::this_thread::sleep_for(milliseconds(1));
  });
  EXPECT_TRUE(quick.JoinUntil(steady_clock::now() + seconds(60)));
  EXPECT_FALSE(quick.IsStarted());
  const auto deadline = steady_clock::now() + milliseconds(100);
  EXPECT_FALSE(stuck.JoinUntil(deadline));
  EXPECT_GE(steady_clock::now(), deadline);  // gave up no earlier than asked
  EXPECT_FALSE(stuck.IsStarted());           // detached
  EXPECT_FALSE(stuck.HasEnded());
  release = true;
  EXPECT_TRUE(WaitEnded(stuck));
}

TEST(Thread, StartAgainJoinsAFinishedThreadAndRefusesARunningOne) {
  r3dThread t;
  std::atomic<int> runs{0};
  ASSERT_TRUE(t.Start([&] { ++runs; }));
  ASSERT_TRUE(WaitEnded(t));
  // Still joinable: a second start must not end the process.
  ASSERT_TRUE(t.IsStarted());
  std::atomic<bool> release{false};
  ASSERT_TRUE(t.Start([&] {
    ++runs;
    while (!release) std::this_thread::sleep_for(milliseconds(1));
  }));
  EXPECT_FALSE(t.Start([&] { runs += 100; }));
  release = true;
  EXPECT_TRUE(t.JoinUntil(steady_clock::now() + seconds(60)));
  EXPECT_EQ(runs, 2);
}

TEST(Spawn, RunsWithArgumentsAndNoShell) {
  // A file name with shell syntax is just an argument.
  char dir[] = "/tmp/morvane-spawn-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string target = std::string(dir) + "/a;b $(x)";
  EXPECT_EQ(r3dSpawnProcess("/usr/bin/touch", {target}), 0);
  for (int i = 0; i < 6000 && access(target.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(access(target.c_str(), F_OK), 0);
  EXPECT_NE(r3dSpawnProcess("/nonexistent/program", {}), 0);
  std::remove(target.c_str());
  rmdir(dir);
}
