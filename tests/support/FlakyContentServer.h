// A small plain-HTTP content server for the faults nginx cannot make: it
// serves a folder (GET, whole or one "bytes=a-b" range, keep-alive) and
// spoils the block requests of chosen files a set number of times.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mt {

class FlakyContentServer {
 public:
  enum FaultKind {
    FAULT_Status503,    // answers 503 Service Unavailable
    FAULT_WrongBytes,   // the right length, one byte of the body changed
    FAULT_IgnoreRange,  // 200 with the whole file
    FAULT_DropMidBody,  // headers and half the body, then the connection closes
  };

  // Serves `root` on 127.0.0.1 at a free port.
  explicit FlakyContentServer(const std::string& root);
  ~FlakyContentServer();
  FlakyContentServer(const FlakyContentServer&) = delete;
  FlakyContentServer& operator=(const FlakyContentServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;

  // The next `times` range requests for `path` ("/b1/VQ_01.bin") get the
  // fault (-1: all of them); later ones are served.
  void AddFault(const std::string& path, FaultKind kind, int times);
  // Range requests for `path` are answered `ms` later; only the one that
  // starts at `from` when it is not negative.
  void AddDelay(const std::string& path, int ms, long long from = -1);
  // Range requests answered so far for `path`, faulty ones included.
  int RangeRequests(const std::string& path) const;
  // Body bytes sent for range requests, all paths.
  uint64_t RangeBytesSent() const { return rangeBytes_; }

 private:
  struct Fault {
    FaultKind kind;
    int left;
  };
  void AcceptLoop();
  void Serve(int fd);

  std::string root_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex m_;
  std::vector<std::thread> connections_;
  std::vector<int> connectionFds_;
  struct Delay {
    int ms;
    long long from;
  };
  std::map<std::string, Fault> faults_;
  std::map<std::string, Delay> delays_;
  std::map<std::string, int> rangeRequests_;
  std::atomic<uint64_t> rangeBytes_{0};
};

}  // namespace mt
