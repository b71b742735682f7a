// RateLimiter: one budget of received bytes per second that every transfer
// taking from it shares, so that three connections together keep to the
// player's limit rather than to three times it.
//
// A transfer reports each piece of body it received (Take) and waits as long
// as it is told before it reads on; while it waits the socket's buffer
// fills and the sender slows down. Taking works like a queue of reservations
// on one clock: each piece is booked after the ones before it, so the
// connections are served in the order their bytes came and none starves.
// Time left unused is banked for a short burst only (kBurstSeconds), so a
// connection that was idle does not then run at full speed for long.
//
// The clock is the caller's (seconds on a monotonic clock), which keeps the
// arithmetic free of any sleep: a test feeds it bytes and times.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class RateLimiter {
 public:
  // How much unused time a limited transfer may catch up on at once.
  static constexpr double kBurstSeconds = 0.1;

  // Off (no limit) until SetLimit.
  RateLimiter() = default;
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Bytes per second for every transfer together; 0 turns the limit off.
  // A change applies to the bytes taken from then on.
  void SetLimit(uint64_t bytesPerSecond);
  uint64_t Limit() const { return limit_.load(std::memory_order_relaxed); }

  // Books `bytes` received at `now` and returns the seconds the caller is
  // to wait before it takes in more (0 when it may go on at once; always 0
  // while the limit is off).
  double Take(uint64_t bytes, double now);

  // Every byte taken since the start, limited or not.
  uint64_t Taken() const { return taken_.load(std::memory_order_relaxed); }

 private:
  std::mutex lock_;
  std::atomic<uint64_t> limit_{0};
  std::atomic<uint64_t> taken_{0};
  // When every byte booked so far is paid for at the limit (under lock_).
  double due_ = 0;
  bool started_ = false;  // due_ has been set since the limit last changed
};
