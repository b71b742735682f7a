// Events for the updater's threads.
#include "r3dPlatform.h"

#include <algorithm>

void r3dEvent::Set() {
  {
    std::lock_guard<std::mutex> guard(m_);
    set_ = true;
  }
  cv_.notify_all();
}

void r3dEvent::Reset() {
  std::lock_guard<std::mutex> guard(m_);
  set_ = false;
}

bool r3dEvent::Wait(int ms) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  // Listed before the lock is taken: the stop request takes the list's lock
  // and then each listed event's, never the other way round.
  r3dListStopWaiter(this);
  bool set;
  {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      set = set_;
      if (set || r3dStopRequested()) break;
      if (ms < 0) {
        cv_.wait(lock);
      } else if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
        set = set_;
        break;
      }
    }
    if (set && !manual_) set_ = false;
  }
  r3dUnlistStopWaiter(this);
  return set;
}

void r3dEvent::WakeForStop() {
  // Under the event's lock, so a waiter that has just found no stop request
  // is already waiting when the notice comes.
  { std::lock_guard<std::mutex> guard(m_); }
  cv_.notify_all();
}
