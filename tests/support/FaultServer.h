// FaultServer: a small HTTP server on 127.0.0.1 (plain, or TLS with the
// test CA's server certificate) for the faults a real nginx will not make:
// failing the first N requests, closing in the middle of a body, lying about
// the length, never answering, ignoring Range, sending wrong bytes,
// arbitrary redirects, a body that never ends, a body that trickles. It runs
// in the test process on threads of its own (one per connection) and
// answers each request with what the test's handler returns; connections
// are kept alive between answers unless the reply says otherwise.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mt {

struct FaultRequest {
  int index = 0;       // 0 for the first request the server received
  int connection = 0;  // 0 for the first connection it accepted
  std::string method;
  std::string target;                          // "/path?query"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct FaultReply {
  // ENDLESS: after `bytes`, body bytes without end, as fast as the peer
  // takes them; DRIP: one body byte every `dripMs`. Both go on until the
  // peer closes the connection (or the server stops). TRICKLE: body bytes
  // at `bytesPerSecond` on average (a share every 50 ms, kept to the rate
  // from the start, so a late wake-up is made up), `trickleBytes` of them
  // and then the connection is closed (0: without end), or until the peer
  // goes away; after `trickleGuardMs` it closes whatever it sent, so a
  // client that never gives up cannot hold a test for ever.
  enum End { KEEP_ALIVE, CLOSE, STALL, ENDLESS, DRIP, TRICKLE };
  std::string bytes;  // sent exactly as they are
  End end = KEEP_ALIVE;
  int dripMs = 0;
  unsigned bytesPerSecond = 0;
  uint64_t trickleBytes = 0;
  int trickleGuardMs = 0;
  // TRICKLE: these bytes in order instead of 'x' (trickleBytes is then
  // their number).
  std::string trickleBody;

  // A well-formed answer: status line, Content-Length, extra header lines
  // ("Location: x\r\n"), body.
  static FaultReply Status(int code, const std::string& body = "", const std::string& extraHeaders = "");
  // `bytes` as they are, then `end`.
  static FaultReply Raw(const std::string& bytes, End end);
  // `content` as a file: 206 with the asked range when the request has a
  // single "Range: bytes=a-b" and `honourRange`, else 200 with all of it.
  static FaultReply Serve(const FaultRequest& request, const std::string& content, bool honourRange = true);
  // Headers promising the whole `content`, then only its first `sent`
  // bytes, then the connection is closed.
  static FaultReply CutBody(const FaultRequest& request, const std::string& content, size_t sent);
  // Accepts the request and never answers (until the server stops).
  static FaultReply Silence();
  // The status line and `headers` (complete lines), then a body without end.
  static FaultReply Endless(int code, const std::string& headers = "");
  // The same, the body one byte every `ms` milliseconds.
  static FaultReply Drip(int code, const std::string& headers, int ms);
  // The status line and `headers`, then a body of `size` bytes ('x'; 0:
  // without end) at `bytesPerSecond`; closed after `guardMs` in any case.
  static FaultReply Trickle(int code, const std::string& headers, unsigned bytesPerSecond, uint64_t size = 0,
                            int guardMs = 120000);
};

class FaultServer {
 public:
  using Handler = std::function<FaultReply(const FaultRequest&)>;

  enum Transport { PLAIN, TLS };
  // On `port`, or on a free one when 0. A TLS server shows `certStem`.crt
  // and .key (MakeTestCa, IssueTestCert), by default the test CA's server
  // certificate.
  explicit FaultServer(Handler handler, Transport transport = PLAIN, int port = 0,
                       const std::string& certStem = "");
  ~FaultServer();  // closes every connection and joins every thread
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" + path, or "https://localhost:PORT" + path.
  std::string Url(const std::string& path) const;
  // Every request received so far, in order.
  std::vector<FaultRequest> Received() const;
  int Connections() const { return connections_.load(); }
  // Waits until `n` ENDLESS, DRIP or TRICKLE bodies have ended because the peer went
  // away (not because the server stops); false when the server stops first.
  bool WaitStreamsEnded(int n);
  // Body bytes sent by the streams so far.
  uint64_t StreamedBytes() const { return streamed_.load(); }

  // A handler that answers the first `n` requests with `failure` and then
  // serves `content` (honouring Range) to every request.
  static Handler FailFirst(int n, FaultReply failure, std::string content);

 private:
  struct Conn;
  void AcceptLoop();
  void Serve(int fd, int connection);
  // Sends the body of an ENDLESS, DRIP or TRICKLE reply until the peer goes
  // away (or a trickle's end).
  void Stream(Conn& conn, const FaultReply& reply);
  void Flow(Conn& conn, const FaultReply& reply);     // ENDLESS, DRIP
  void Trickle(Conn& conn, const FaultReply& reply);  // TRICKLE

  Handler handler_;
  void* tls_ = nullptr;  // SSL_CTX, null for plain HTTP
  std::atomic<uint64_t> streamed_{0};
  int streamsEnded_ = 0;  // under m_
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex m_;
  std::condition_variable cv_;  // wakes stalled connections at the end
  std::vector<FaultRequest> received_;
  std::vector<int> openFds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace mt
