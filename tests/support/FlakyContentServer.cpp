/*
 * Serves files over loopback HTTP, with one thread accepting and one thread per connection, and
 * spoils or delays chosen range requests. AcceptLoop hands each connection to Serve, which reads
 * request heads in turn, looks up the path's delay and fault and answers. The maps and the list of
 * open descriptors are shared between the threads under m_. The destructor first stops accepting,
 * then wakes and joins the connections.
 */
#include "FlakyContentServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <strings.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace mt {

namespace {

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into a false result instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads one request head (up to the blank line); false when the peer closed.
bool ReadHead(int fd, std::string& buffered, std::string& head) {
  for (;;) {
    size_t end = buffered.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = buffered.substr(0, end);
      // Bytes after the blank line belong to the next request on the connection, so they stay in
      // `buffered` for the next call.
      buffered.erase(0, end + 4);
      return true;
    }
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    buffered.append(chunk, static_cast<size_t>(n));
  }
}

std::string HeaderValue(const std::string& head, const std::string& name) {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Names match in any letter case and only up to the colon: "range: bytes=0-99" yields
    // "bytes=0-99" for "Range".
    if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
        line[name.size()] == ':') {
      size_t v = line.find_first_not_of(' ', name.size() + 1);
      return v == std::string::npos ? "" : line.substr(v);
    }
  }
  return "";
}

}  // namespace

FlakyContentServer::FlakyContentServer(const std::string& root) : root_(root) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listenFd_, 64) != 0)
    throw std::runtime_error("FlakyContentServer: cannot listen");
  socklen_t len = sizeof(addr);
  // The address was bound with port 0, so the system chose the port and it has to be read back.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

FlakyContentServer::~FlakyContentServer() {
  // Must be set before the shutdown, since AcceptLoop leaves only when accept4 fails while it is
  // set. Once that thread is joined, no connection can be added.
  stopping_ = true;
  shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  close(listenFd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(m_);
    for (int fd : connectionFds_) shutdown(fd, SHUT_RDWR);
    // The threads are joined outside the lock because Serve takes m_ on its way out; joining under
    // it would deadlock.
    threads.swap(connections_);
  }
  for (std::thread& t : threads) t.join();
}

std::string FlakyContentServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FlakyContentServer::AddFault(const std::string& path, FaultKind kind, int times) {
  std::lock_guard<std::mutex> guard(m_);
  faults_[path] = Fault{kind, times};
}

void FlakyContentServer::AddDelay(const std::string& path, int ms, long long from) {
  std::lock_guard<std::mutex> guard(m_);
  delays_[path] = Delay{ms, from};
}

int FlakyContentServer::RangeRequests(const std::string& path) const {
  std::lock_guard<std::mutex> guard(m_);
  auto it = rangeRequests_.find(path);
  return it == rangeRequests_.end() ? 0 : it->second;
}

void FlakyContentServer::AcceptLoop() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::lock_guard<std::mutex> guard(m_);
    connectionFds_.push_back(fd);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void FlakyContentServer::Serve(int fd) {
  std::string buffered, head;
  while (!stopping_ && ReadHead(fd, buffered, head)) {
    std::istringstream first(head);
    std::string method, path;
    first >> method >> path;
    std::ifstream in(root_ + path, std::ios::binary);
    if (method != "GET" || path.find("..") != std::string::npos || !in) {
      const char notFound[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      if (!SendAll(fd, notFound, sizeof(notFound) - 1)) break;
      continue;
    }
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    const std::string range = HeaderValue(head, "Range");
    unsigned long long from = 0, to = 0;
    // Only a closed range inside the file counts: "bytes=0-99" needs at least 100 bytes. Anything
    // else, "bytes=5-" included, gets the whole file, without fault, delay or count.
    const bool ranged = std::sscanf(range.c_str(), "bytes=%llu-%llu", &from, &to) == 2 && from <= to &&
                        to < body.size();
    bool faulty = false;
    FaultKind kind = FAULT_Status503;
    int delayMs = 0;
    if (ranged) {
      std::lock_guard<std::mutex> guard(m_);
      ++rangeRequests_[path];
      auto d = delays_.find(path);
      if (d != delays_.end() && (d->second.from < 0 || d->second.from == static_cast<long long>(from)))
        delayMs = d->second.ms;
      auto it = faults_.find(path);
      if (it != faults_.end() && it->second.left != 0) {
        faulty = true;
        kind = it->second.kind;
        // A fault added with 2 counts 2, 1, 0 and then stops; a negative count is left alone and
        // never runs out.
        if (it->second.left > 0) --it->second.left;
      }
    }

    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (faulty && kind == FAULT_Status503) {
      const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
      if (!SendAll(fd, busy, sizeof(busy) - 1)) break;
      continue;
    }
    std::string part = body;
    std::string status = "200 OK";
    if (ranged && !(faulty && kind == FAULT_IgnoreRange)) {
      part = body.substr(from, to - from + 1);
      status = "206 Partial Content";
    }
    if (faulty && kind == FAULT_WrongBytes) part[part.size() / 2] ^= 0x5A;

    std::string reply = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(part.size()) +
                        "\r\nContent-Type: application/octet-stream\r\n\r\n";
    size_t bodyBytes = part.size();
    const bool drop = faulty && kind == FAULT_DropMidBody;
    // Content-Length above still names the full part, so the client can tell that the body was
    // cut: of 100 bytes, 50 are sent and counted.
    if (drop) bodyBytes /= 2;
    if (ranged) rangeBytes_ += bodyBytes;
    if (!SendAll(fd, reply.data(), reply.size()) || !SendAll(fd, part.data(), bodyBytes) || drop) break;
  }
  shutdown(fd, SHUT_RDWR);
  std::lock_guard<std::mutex> guard(m_);
  // The entry is cleared and the descriptor closed under one lock; otherwise the destructor could
  // shut down a number that the system has since given to another socket.
  for (int& open : connectionFds_)
    if (open == fd) open = -1;
  close(fd);
}

}  // namespace mt
