// What the launcher knows about the game servers: the state of the last
// server-info fetch, the servers' status text and the survey links, and the
// thread that fetches them. Written by that thread, read by the window each
// frame and by the updater's last wait; the texts are handed over under a
// short lock, never held during a transfer.
#pragma once

#include "r3dPlatform.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

class ServerInfo {
 public:
  enum EState { STATE_None = 0, STATE_Failed = 1, STATE_Fetched = 2 };

  EState State() const { return state_.load(); }
  void SetState(EState s) { state_.store(s); }

  // The servers' status as last received ("ONLINE", "OFFLINE" or any other
  // text), "" before the first fetch.
  std::string Status() const;
  void SetStatus(const std::string& status);
  // True when the status says "ONLINE", in any case.
  bool IsOnline() const;

  std::string SurveyInLink() const;
  std::string SurveyOutLink() const;

  bool IsStarted() const { return thread_.IsStarted(); }
  bool HasEnded() const { return thread_.HasEnded(); }
  void JoinUntil(std::chrono::steady_clock::time_point deadline) { thread_.JoinUntil(deadline); }

 private:
  mutable std::mutex m_;  // guards the texts
  std::atomic<EState> state_{STATE_None};
  std::string status_;
  std::string surveyInLink_;
  std::string surveyOutLink_;
  r3dThread thread_;
};
