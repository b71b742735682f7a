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

// The speed of a transfer from samples of its done counter, averaged over
// the last seconds so that the speed and the time left shown do not jump
// with each block. One thread samples and reads it.
class TransferRate {
 public:
  // `done` bytes at `seconds` on a steady clock. Samples closer than half a
  // second to the last one taken are left out.
  void Sample(double seconds, uint64_t done) {
    if (!started_) {
      started_ = true;
      lastAt_ = seconds;
      lastDone_ = done;
      return;
    }
    const double dt = seconds - lastAt_;
    if (dt < 0.5) return;
    const double now = static_cast<double>(done > lastDone_ ? done - lastDone_ : 0) / dt;
    // About the last five seconds weigh in.
    rate_ = known_ ? rate_ + (now - rate_) * (dt / 5.0 < 1.0 ? dt / 5.0 : 1.0) : now;
    known_ = true;
    lastAt_ = seconds;
    lastDone_ = done;
  }
  // Bytes per second; 0 until half a second of samples is in.
  double BytesPerSecond() const { return known_ ? rate_ : 0.0; }

 private:
  bool started_ = false;
  bool known_ = false;
  double lastAt_ = 0;
  uint64_t lastDone_ = 0;
  double rate_ = 0;
};
