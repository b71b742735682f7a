// Threads with a timed join.
#include "r3dPlatform.h"

#include "r3d.h"
#include "r3dCrashReport.h"

r3dThread::~r3dThread() {
  // A thread still running here is given up; the process is ending.
  if (thread_.joinable()) thread_.detach();
}

bool r3dThread::Start(std::function<void()> body) {
  if (thread_.joinable()) {
    // Assigning over a joinable std::thread ends the process, so a restart
    // (a retried step) joins the finished thread and refuses a running one.
    if (!HasEnded()) {
      r3dLogWrite("r3dThread: not started again, the earlier thread still runs\n");
      return false;
    }
    thread_.join();
  }
  state_ = std::make_shared<State>();
  thread_ = std::thread([state = state_, body = std::move(body)] {
    r3dCrashReportThreadStart();
    body();
    r3dCrashReportThreadEnd();
    {
      std::lock_guard<std::mutex> guard(state->m);
      state->ended = true;
    }
    state->cv.notify_all();
  });
  return true;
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
