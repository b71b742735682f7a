// The process-wide stop request.
#include "r3dPlatform.h"

namespace {
struct StopState {
  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> raised{false};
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
    s.raised.store(true);
  }
  s.cv.notify_all();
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
  return !s.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return s.raised.load(); });
}
