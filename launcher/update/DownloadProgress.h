// A transfer's progress: bytes to fetch and bytes fetched. Written by one
// thread (a download, or a step counting its own work), read by the window
// and the console every frame; each counter is read and written whole.
#pragma once

#include <atomic>
#include <cstdint>

struct DownloadProgress {
  std::atomic<uint64_t> total{0};
  std::atomic<uint64_t> done{0};

  void Set(uint64_t doneBytes, uint64_t totalBytes) {
    total.store(totalBytes, std::memory_order_relaxed);
    done.store(doneBytes, std::memory_order_relaxed);
  }
  // 100 * done / total, 0 when total is 0, 100 when done exceeds total.
  double Percent() const {
    return PercentOf(done.load(std::memory_order_relaxed), total.load(std::memory_order_relaxed));
  }
  static double PercentOf(uint64_t d, uint64_t t) {
    if (t == 0) return 0.0;
    if (d > t) return 100.0;
    return 100.0 * static_cast<double>(d) / static_cast<double>(t);
  }
};
