// The process's end and the signals that ask for it.
#include "r3d.h"
#include "r3dPlatform.h"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <thread>

namespace {

// The handler may run on any thread, the stop watch's too, so these are
// atomics (lock-free, so safe in a handler), not plain volatile flags.
std::atomic<bool> gStopSignal{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// The write end of the pipe that wakes the stop watch; -1 until it runs.
std::atomic<int> gWakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// How long a run has, after the first stop signal, to end by itself.
constexpr long kStopGraceMs = 900;
// How long the stop watch's log line may take before the end comes anyway.
constexpr long kLastLineMs = 100;

void SleepMs(long ms) {
  timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void OnStopSignal(int) {
  gStopSignal = true;
  const int saved = errno;
  const int wake = gWakeFd.load();
  if (wake >= 0) (void)!write(wake, "", 1);
  errno = saved;
}

// A stopped run ends by itself within a second: every wait of the updater
// ends on the stop request and Stop gives up a thread after a second. But a
// thread can sit where no request reaches it, in a system call on a stuck
// file or device, or holding a lock the others need (the log's), and the
// console loop itself waits for Enter after the end. So once a stop signal
// came, the process ends after the grace whatever still runs. The archive
// is made to survive a kill at any moment, so cutting a write short loses
// no more than a kill does.
void WatchForStop(int wakeFd) {
  char byte;
  while (read(wakeFd, &byte, 1) < 0 && errno == EINTR) {
  }
  SleepMs(kStopGraceMs);
  // The log may be what is stuck: the line is written by a thread of its
  // own, and the end does not wait for it.
  std::thread([] {
    r3dLogWriteFromSignal("Stop signal: the run did not end by itself, it ends now\n");
  }).detach();
  SleepMs(kLastLineMs);
  _exit(0);
}

}  // namespace

void r3dExitNow(int code) { _exit(code); }

void r3dIgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void r3dCatchStopSignals() {
  static const bool watching = [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // The handler must never block on a full pipe.
    (void)fcntl(fds[1], F_SETFL, O_NONBLOCK);
    gWakeFd = fds[1];
    std::thread(WatchForStop, fds[0]).detach();
    return true;
  }();
  (void)watching;
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
}

bool r3dStopSignalReceived() { return gStopSignal.load(); }
