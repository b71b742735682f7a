#include "RateLimiter.h"

#include <algorithm>

void RateLimiter::SetLimit(uint64_t bytesPerSecond) {
  std::lock_guard<std::mutex> guard(lock_);
  limit_.store(bytesPerSecond, std::memory_order_relaxed);
  // What was booked at the old rate says nothing about the new one.
  started_ = false;
}

double RateLimiter::Take(uint64_t bytes, double now) {
  taken_.fetch_add(bytes, std::memory_order_relaxed);
  std::lock_guard<std::mutex> guard(lock_);
  const uint64_t limit = limit_.load(std::memory_order_relaxed);
  if (limit == 0) return 0;
  // An idle spell banks no more than the burst: the booking starts no
  // earlier than that before now.
  const double earliest = now - kBurstSeconds;
  const double start = started_ ? std::max(due_, earliest) : earliest;
  started_ = true;
  due_ = start + static_cast<double>(bytes) / static_cast<double>(limit);
  return std::max(0.0, due_ - now);
}
