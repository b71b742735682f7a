// The player's login as the launcher holds it: the thread that runs a login
// request and the reason the last one failed.
#pragma once

#include "r3dPlatform.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <utility>

class LoginState {
 public:
  // Why the last login failed, "" when it did not. Always a constant text,
  // so a reader on another thread sees the old or the new one whole.
  const char* Message() const { return message_.load(); }
  void SetMessage(const char* constantText) { message_.store(constantText); }

  // The login thread: one login request at a time. Start refuses (false)
  // while the previous body still runs, e.g. in its message box.
  bool Start(std::function<void()> body) { return thread_.Start(std::move(body)); }
  bool IsStarted() const { return thread_.IsStarted(); }
  bool HasEnded() const { return thread_.HasEnded(); }
  bool JoinUntil(std::chrono::steady_clock::time_point deadline) { return thread_.JoinUntil(deadline); }

 private:
  std::atomic<const char*> message_{""};
  r3dThread thread_;
};
