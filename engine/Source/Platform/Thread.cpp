// Threads with a timed join.
#include "r3dPlatform.h"

r3dThread::~r3dThread() {
  // A thread still running here is given up; the process is ending.
  if (thread_.joinable()) thread_.detach();
}

void r3dThread::Start(std::function<void()> body) {
  state_ = std::make_shared<State>();
  thread_ = std::thread([state = state_, body = std::move(body)] {
    body();
    {
      std::lock_guard<std::mutex> guard(state->m);
      state->ended = true;
    }
    state->cv.notify_all();
  });
}

bool r3dThread::HasEnded() const {
  if (!state_) return true;
  std::lock_guard<std::mutex> guard(state_->m);
  return state_->ended;
}

bool r3dThread::JoinUntil(std::chrono::steady_clock::time_point deadline) {
  if (!thread_.joinable()) return true;
  bool ended;
  {
    std::unique_lock<std::mutex> lock(state_->m);
    ended = state_->cv.wait_until(lock, deadline, [&] { return state_->ended; });
  }
  if (ended)
    thread_.join();
  else
    thread_.detach();
  return ended;
}
