// The process-wide stop request.
#include "r3dPlatform.h"

#include <algorithm>
#include <vector>

namespace {
// One stop flag ends two kinds of wait: sleeps through the condition variable, listed events
// through WakeForStop. The flag goes up before the list is walked, so a waiter that lists itself
// and then checks the flag misses no request.
struct StopState {
  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> raised{false};
  // Events being waited on, each as often as it has waiters.
  std::mutex waitersLock;
  std::vector<r3dEvent*> waiters;
};
StopState& State() {
  static StopState* s = new StopState;  // never torn down: threads may outlive main
  return *s;
}
}  // namespace

void r3dRequestStop() {
  StopState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.m);
    // Set under the mutex, or a sleeper between its check and its wait would miss the notify.
    s.raised.store(true);
  }
  s.cv.notify_all();
  std::lock_guard<std::mutex> guard(s.waitersLock);
  for (r3dEvent* event : s.waiters) event->WakeForStop();
}

void r3dListStopWaiter(r3dEvent* event) {
  StopState& s = State();
  std::lock_guard<std::mutex> guard(s.waitersLock);
  s.waiters.push_back(event);
}

void r3dUnlistStopWaiter(r3dEvent* event) {
  StopState& s = State();
  std::lock_guard<std::mutex> guard(s.waitersLock);
  // Takes out one entry: an event listed twice stays listed for its other waiter.
  s.waiters.erase(std::find(s.waiters.begin(), s.waiters.end(), event));
}

bool r3dStopRequested() { return State().raised.load(); }

void r3dResetStop() {
  StopState& s = State();
  std::lock_guard<std::mutex> guard(s.m);
  s.raised.store(false);
}

bool r3dSleep(int ms) {
  StopState& s = State();
  std::unique_lock<std::mutex> lock(s.m);
  // True after the full time, false once a stop is raised, at once if it already was.
  return !s.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return s.raised.load(); });
}
