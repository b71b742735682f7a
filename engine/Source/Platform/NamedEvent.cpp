// Named events over abstract UNIX sockets.
#include "r3dPlatform.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

// The abstract name: a leading NUL, then the event's name (not terminated).
socklen_t MakeAddress(const char* name, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  size_t len = std::strlen(name);
  // Longer names are cut to what fits after the NUL, 107 bytes on Linux, so names that differ only
  // beyond that share one address.
  if (len > sizeof(addr->sun_path) - 1) len = sizeof(addr->sun_path) - 1;
  std::memcpy(addr->sun_path + 1, name, len);
  // The length marks where an abstract name ends: "abc" gives 2 + 1 + 3 = 6. Passing the whole
  // struct's size would make the trailing zeros part of the name.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

// A connected socket to the holder of `name`, or -1.
int ConnectTo(const char* name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  socklen_t len = MakeAddress(name, &addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

r3dNamedEvent::~r3dNamedEvent() { Close(); }

bool r3dNamedEvent::Create(const char* name) {
  std::lock_guard<std::mutex> guard(m_);
  CloseLocked();
  // Non-blocking, so that accept4 in TestSignalled fails once the queue is empty instead of
  // waiting with m_ held.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  socklen_t len = MakeAddress(name, &addr);
  // bind fails while another socket holds the name, which keeps it to one holder; the kernel frees
  // it when that socket closes.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool r3dNamedEvent::Exists(const char* name) {
  int fd = ConnectTo(name);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool r3dNamedEvent::Signal(const char* name) {
  int fd = ConnectTo(name);
  if (fd < 0) return false;
  const char one = 1;
  // True means the byte was queued, not that the holder has read it. MSG_NOSIGNAL turns a vanished
  // holder into an error instead of a SIGPIPE.
  bool sent = send(fd, &one, 1, MSG_NOSIGNAL) == 1;
  close(fd);
  return sent;
}

bool r3dNamedEvent::TestSignalled() {
  std::lock_guard<std::mutex> guard(m_);
  if (fd_ < 0) return false;
  bool signalled = false;
  // Accept every pending connection; only those that carried a byte are
  // signals (Exists() connects without sending).
  for (;;) {
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) break;
    char byte;
    if (recv(c, &byte, 1, MSG_DONTWAIT) == 1) signalled = true;
    close(c);
  }
  return signalled;
}

void r3dNamedEvent::Close() {
  std::lock_guard<std::mutex> guard(m_);
  CloseLocked();
}

// The caller holds m_. Create comes here rather than to Close, which would lock the same
// non-recursive mutex again.
void r3dNamedEvent::CloseLocked() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool r3dNamedEvent::IsOpen() const {
  std::lock_guard<std::mutex> guard(m_);
  return fd_ >= 0;
}
