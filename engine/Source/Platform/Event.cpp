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
  std::unique_lock<std::mutex> lock(m_);
  // The stop request has its own condition; checking it every few tens of
  // milliseconds keeps the two independent and a stop still ends the wait
  // well within the second Stop allows.
  constexpr auto kSlice = std::chrono::milliseconds(20);
  while (!set_) {
    if (r3dStopRequested()) return false;
    clock::duration slice = kSlice;
    if (ms >= 0) {
      auto now = clock::now();
      if (now >= deadline) return false;
      slice = std::min<clock::duration>(kSlice, deadline - now);
    }
    cv_.wait_for(lock, slice);
  }
  if (!manual_) set_ = false;
  return true;
}
