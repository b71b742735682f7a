/*
 * Accepts loopback connections on one thread and serves each on a thread of its own, which parses
 * requests, records them, asks the handler for a FaultReply and carries out that reply's end. The
 * FaultReply factories only build the bytes and choose the end; the socket work is all in
 * FaultServer. received_, openFds_ and streamsEnded_ are guarded by m_, and cv_ wakes whoever
 * waits for a stream's end or for the stop. Stopping sets stopping_ and shuts the open sockets
 * down, so that the threads leave their waits before they are joined.
 */
#include "FaultServer.h"

#include "Sockets.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace mt {

namespace {

const char* Reason(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Parses "bytes=a-b"; false for anything else (several ranges, suffixes).
bool ParseRange(const std::string& value, size_t size, size_t* first, size_t* last) {
  unsigned long long a = 0, b = 0;
  char tail = 0;
  // The trailing %c catches anything after the range: "bytes=2-5" converts two fields and passes,
  // "bytes=2-5,7-8" converts three and "bytes=5-" one, so both are refused.
  if (sscanf(value.c_str(), "bytes=%llu-%llu%c", &a, &b, &tail) != 2) return false;
  // An end past the content is cut, not refused: with 10 bytes, "bytes=4-99" gives 4 to 9. A start
  // past it is refused, as is every range of empty content.
  if (a > b || a >= size) return false;
  *first = a;
  *last = std::min<size_t>(b, size - 1);
  return true;
}

}  // namespace

// One accepted connection, plain or TLS.
struct FaultServer::Conn {
  int fd = -1;
  SSL* ssl = nullptr;

  // A TLS close and a TLS error both come back as -1, so callers need only test for n <= 0.
  ssize_t Recv(char* buf, size_t size) {
    if (!ssl) return recv(fd, buf, size, 0);
    int n = SSL_read(ssl, buf, static_cast<int>(size));
    return n > 0 ? n : -1;
  }
  bool SendAll(const char* data, size_t size) {
    size_t off = 0;
    while (off < size) {
      // Either call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to
      // a closed peer into an error return instead of a SIGPIPE that would end the test process.
      ssize_t n = ssl ? SSL_write(ssl, data + off, static_cast<int>(size - off))
                      : send(fd, data + off, size - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
};

FaultReply FaultReply::Status(int code, const std::string& body, const std::string& extraHeaders) {
  FaultReply r;
  // extraHeaders must end each of its lines with "\r\n", because the blank line that closes the
  // header block follows directly.
  r.bytes = "HTTP/1.1 " + std::to_string(code) + " " + Reason(code) +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
  return r;
}

FaultReply FaultReply::Raw(const std::string& bytes, End end) {
  FaultReply r;
  r.bytes = bytes;
  r.end = end;
  return r;
}

FaultReply FaultReply::Serve(const FaultRequest& request, const std::string& content, bool honourRange) {
  auto it = request.headers.find("range");
  size_t first = 0, last = 0;
  if (honourRange && it != request.headers.end() && ParseRange(it->second, content.size(), &first, &last)) {
    // Both ends are inclusive: "bytes=2-5" of 10 bytes sends 4 bytes with "Content-Range: bytes
    // 2-5/10".
    return Status(206, content.substr(first, last - first + 1),
                  "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                      std::to_string(content.size()) + "\r\n");
  }
  return Status(200, content);
}

FaultReply FaultReply::CutBody(const FaultRequest& request, const std::string& content, size_t sent) {
  FaultReply full = Serve(request, content);
  // sent counts body bytes only, so the header block, with its Content-Length for the uncut body,
  // goes out whole. For a range request the cut falls within the range.
  size_t headerEnd = full.bytes.find("\r\n\r\n") + 4;
  return Raw(full.bytes.substr(0, std::min(full.bytes.size(), headerEnd + sent)), CLOSE);
}

FaultReply FaultReply::Silence() { return Raw("", STALL); }

FaultReply FaultReply::Endless(int code, const std::string& headers) {
  // No Content-Length is added; a length, true or false, has to come in through headers.
  return Raw("HTTP/1.1 " + std::to_string(code) + " " + Reason(code) + "\r\n" + headers + "\r\n", ENDLESS);
}

FaultReply FaultReply::Drip(int code, const std::string& headers, int ms) {
  FaultReply r = Endless(code, headers);
  r.end = DRIP;
  r.dripMs = ms;
  return r;
}

FaultReply FaultReply::Trickle(int code, const std::string& headers, unsigned bytesPerSecond, uint64_t size,
                               int guardMs) {
  FaultReply r = Endless(code, headers);
  r.end = TRICKLE;
  r.bytesPerSecond = bytesPerSecond;
  r.trickleBytes = size;
  r.trickleGuardMs = guardMs;
  return r;
}

FaultServer::Handler FaultServer::FailFirst(int n, FaultReply failure, std::string content) {
  // The index counts requests over all connections, so with n = 2 the requests 0 and 1 fail even
  // when the client reconnects between them. The lambda holds copies and can outlive the caller's
  // arguments.
  return [n, failure, content](const FaultRequest& r) {
    return r.index < n ? failure : FaultReply::Serve(r, content);
  };
}

FaultServer::FaultServer(Handler handler, Transport transport, int port, const std::string& certStem)
    : handler_(std::move(handler)) {
  if (transport == TLS) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    const std::string stem = certStem.empty() ? std::string(MORVANE_TEST_CA_DIR) + "/server" : certStem;
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, (stem + ".crt").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, (stem + ".key").c_str(), SSL_FILETYPE_PEM) != 1) {
      // The destructor does not run when a constructor throws, so each failure path releases what
      // was made before it. SSL_CTX_free accepts null.
      SSL_CTX_free(ctx);
      throw std::runtime_error("FaultServer: cannot load the test server certificate");
    }
    tls_ = ctx;
  }
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof(a);
  // With port 0 the system picks the port at bind, and getsockname writes it back into a for port_
  // below.
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(listenFd_, 64) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    CloseSocket(listenFd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
    throw std::runtime_error("FaultServer: cannot listen");
  }
  port_ = ntohs(a.sin_port);
  // Started last, since the thread reads listenFd_ and the other members at once. The socket
  // already listens, so a client may connect as soon as the constructor returns.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = true;
    // Set and shut down under one lock: a connection is either in openFds_ by now or meets
    // stopping_ in AcceptLoop. The lock must be released before the joins, because Serve takes it
    // on its way out.
    for (int fd : openFds_) ShutdownSocket(fd);
  }
  cv_.notify_all();
  // The acceptor goes first, as it alone adds to threads_; after this join the vector no longer
  // changes.
  acceptor_.join();
  for (auto& t : threads_) t.join();
  CloseSocket(listenFd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string FaultServer::Url(const std::string& path) const {
  return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

bool FaultServer::WaitStreamsEnded(int n) {
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [&] { return streamsEnded_ >= n || stopping_; });
  return streamsEnded_ >= n;
}

void FaultServer::Stream(Conn& conn, const FaultReply& reply) {
  if (reply.end == FaultReply::TRICKLE) {
    Trickle(conn, reply);
  } else {
    Flow(conn, reply);
  }
  std::lock_guard<std::mutex> lock(m_);
  // A stream cut off by the server's own stop is not counted, which lets WaitStreamsEnded report
  // false for it.
  if (!stopping_) ++streamsEnded_;
  cv_.notify_all();
}

// The rate is kept against the time since the body began, so every share
// sent late is made up at the next one and the average never sinks below
// the rate asked for.
void FaultServer::Trickle(Conn& conn, const FaultReply& reply) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto guard = start + std::chrono::milliseconds(reply.trickleGuardMs);
  uint64_t sent = 0;
  const std::string chunk(65536, 'x');
  for (;;) {
    const auto now = Clock::now();
    if (now >= guard) return;
    // At 1000 bytes per second 50 bytes are due at 0 ms and 250 at 200 ms; if only 100 had gone
    // out by then, the inner loop sends the missing 150 at once.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    // One share ahead, so the rate holds from the first moment.
    uint64_t due = (static_cast<uint64_t>(ms) + 50) * reply.bytesPerSecond / 1000;
    if (reply.trickleBytes) due = std::min(due, reply.trickleBytes);
    while (sent < due) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(due - sent, chunk.size()));
      const char* from = reply.trickleBody.empty() ? chunk.data() : reply.trickleBody.data() + sent;
      if (stopping_ || !conn.SendAll(from, n)) return;
      sent += n;
      streamed_ += n;
    }
    if (reply.trickleBytes && sent >= reply.trickleBytes) return;
    std::unique_lock<std::mutex> lock(m_);
    // Waiting on cv_ rather than sleeping lets the stop end the pause early; the predicate keeps
    // another stream's notification from doing so.
    if (cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping_.load(); })) return;
  }
}

void FaultServer::Flow(Conn& conn, const FaultReply& reply) {
  const std::string chunk(reply.end == FaultReply::DRIP ? 1 : 65536, 'x');
  for (;;) {
    if (stopping_ || !conn.SendAll(chunk.data(), chunk.size())) break;
    streamed_ += chunk.size();
    if (reply.end == FaultReply::DRIP) {
      std::unique_lock<std::mutex> lock(m_);
      if (cv_.wait_for(lock, std::chrono::milliseconds(reply.dripMs), [this] { return stopping_.load(); }))
        break;
    }
  }
}

std::vector<FaultRequest> FaultServer::Received() const {
  std::lock_guard<std::mutex> lock(m_);
  return received_;
}

void FaultServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{};
    p.fd = listenFd_;
    p.events = POLLIN;
    // The timeout bounds how long a stop goes unnoticed, since nothing else interrupts this wait.
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(m_);
    // Tested again under m_, because the destructor may have gone through openFds_ since the loop
    // condition; a socket added now would never be shut down and its thread could block the join.
    if (stopping_) {
      CloseSocket(fd);
      break;
    }
    openFds_.push_back(fd);
    int connection = connections_++;
    threads_.emplace_back([this, fd, connection] { Serve(fd, connection); });
  }
}

void FaultServer::Serve(int fd, int connection) {
  Conn conn;
  conn.fd = fd;
  std::string buffer;
  char chunk[4096];
  if (tls_) {
    // OpenSSL writes with write(), which raises SIGPIPE on a connection the
    // peer closed; blocked here, it stays with this thread and goes with it.
#ifndef _WIN32
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
    conn.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    // A failed handshake still goes through done, where the socket is closed and taken off
    // openFds_.
    if (!conn.ssl || SSL_set_fd(conn.ssl, fd) != 1 || SSL_accept(conn.ssl) != 1) goto done;
  }
  while (!stopping_) {
    size_t headerEnd;
    // buffer outlives the request, so bytes read past its end are kept as the start of the next
    // one.
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = conn.Recv(chunk, sizeof(chunk));
      if (n <= 0) goto done;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    {
      FaultRequest req;
      req.connection = connection;
      std::string head = buffer.substr(0, headerEnd);
      buffer.erase(0, headerEnd + 4);
      size_t lineEnd = head.find("\r\n");
      std::string requestLine = head.substr(0, lineEnd);
      size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
      req.method = requestLine.substr(0, sp1);
      // The target lies between the first and last space: "GET /a?b=1 HTTP/1.1" has them at 3 and
      // 10, giving the 6 characters from 4. With fewer than two spaces it is empty.
      req.target = sp1 < sp2 ? requestLine.substr(sp1 + 1, sp2 - sp1 - 1) : "";
      size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
      while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          // Lower case makes lookups such as "range" work however the client spells the name. A
          // repeated header keeps its last value.
          std::transform(name.begin(), name.end(), name.begin(), ::tolower);
          size_t v = line.find_first_not_of(' ', colon + 1);
          req.headers[name] = v == std::string::npos ? "" : line.substr(v);
        }
        pos = e + 2;
      }
      size_t bodyLength = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
      while (buffer.size() < bodyLength) {
        ssize_t n = conn.Recv(chunk, sizeof(chunk));
        if (n <= 0) goto done;
        buffer.append(chunk, static_cast<size_t>(n));
      }
      req.body = buffer.substr(0, bodyLength);
      buffer.erase(0, bodyLength);
      {
        std::lock_guard<std::mutex> lock(m_);
        // Numbered and stored under one lock, so index is also the request's position in
        // received_, and Received() already shows a request while its handler runs.
        req.index = static_cast<int>(received_.size());
        received_.push_back(req);
      }
      // Called without m_, so requests on different connections can be in the handler at the same
      // time; state it shares needs its own protection.
      FaultReply reply = handler_(req);
      if (!conn.SendAll(reply.bytes.data(), reply.bytes.size())) break;
      if (reply.end == FaultReply::ENDLESS || reply.end == FaultReply::DRIP ||
          reply.end == FaultReply::TRICKLE) {
        Stream(conn, reply);
        break;
      }
      if (reply.end == FaultReply::CLOSE) break;
      if (reply.end == FaultReply::STALL) {
        std::unique_lock<std::mutex> lock(m_);
        // Only the stop ends this wait; a client that hangs up is not noticed until then.
        cv_.wait(lock, [this] { return stopping_.load(); });
        break;
      }
    }
  }
done:
  if (conn.ssl) {
    // The OpenSSL error queue belongs to the thread, so a failed read or handshake is cleared
    // here, on the thread that caused it.
    ERR_clear_error();
    SSL_free(conn.ssl);
  }
  std::lock_guard<std::mutex> lock(m_);
  // Removed and closed under one lock: once closed, the number may be reused for another
  // descriptor, which the destructor would otherwise shut down.
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  CloseSocket(fd);
}

}  // namespace mt
