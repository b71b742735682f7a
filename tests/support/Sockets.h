// The few socket calls the test servers use, under their POSIX names on
// both systems: Winsock differs from them in names and flags only (a socket
// is kept in an int on both; Winsock's SOCKET values are small handles).
// Winsock is started by the Windows share of the tests' support.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // Windows raises no signal on a closed peer
#endif
#define SOCK_CLOEXEC 0  // a socket is not inherited unless asked
#define SHUT_RDWR SD_BOTH

namespace mt {
inline int CloseSocket(int fd) { return closesocket(static_cast<SOCKET>(fd)); }
// Ends both directions and wakes a thread blocked in a call on the socket,
// which Wine's shutdown() alone leaves waiting.
inline void ShutdownSocket(int fd) {
  shutdown(static_cast<SOCKET>(fd), SD_BOTH);
  CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(fd)), nullptr);
}
}  // namespace mt
inline int poll(pollfd* fds, unsigned long n, int timeoutMs) { return WSAPoll(fds, n, timeoutMs); }
inline int accept4(int fd, sockaddr* a, socklen_t* len, int) {
  return static_cast<int>(accept(static_cast<SOCKET>(fd), a, len));
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mt {
inline int CloseSocket(int fd) { return close(fd); }
// Ends both directions, which wakes a thread blocked in a call on it.
inline void ShutdownSocket(int fd) { shutdown(fd, SHUT_RDWR); }
}  // namespace mt
#endif
