// Named events (Win32): kernel event objects under the names the launcher
// and the game agree on. The system frees an event when the last handle to
// it closes, so a killed launcher leaves nothing behind. Auto reset: each
// test consumes the signals that arrived.
#include "r3dPlatform.h"

#include "Win32Util.h"

namespace {
// Kernel handles hold 32 significant bits (also in 64-bit processes), which
// is what lets the shared class keep its int member on both systems.
int ToInt(HANDLE h) { return static_cast<int>(HandleToLong(h)); }
HANDLE ToHandle(int v) { return LongToHandle(v); }
}  // namespace

r3dNamedEvent::~r3dNamedEvent() { Close(); }

bool r3dNamedEvent::Create(const char* name) {
  std::lock_guard<std::mutex> guard(m_);
  CloseLocked();
  const std::wstring w = r3dWin32::Widen(name);
  if (w.empty()) return false;
  HANDLE h = CreateEventW(nullptr, FALSE, FALSE, w.c_str());
  if (!h) return false;
  // The name was taken already: that handle is the other holder's event.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return false;
  }
  fd_ = ToInt(h);
  return true;
}

bool r3dNamedEvent::Exists(const char* name) {
  const std::wstring w = r3dWin32::Widen(name);
  if (w.empty()) return false;
  HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, w.c_str());
  if (!h) return false;
  CloseHandle(h);
  return true;
}

bool r3dNamedEvent::Signal(const char* name) {
  const std::wstring w = r3dWin32::Widen(name);
  if (w.empty()) return false;
  HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, w.c_str());
  if (!h) return false;
  const bool sent = SetEvent(h) != 0;
  CloseHandle(h);
  return sent;
}

bool r3dNamedEvent::TestSignalled() {
  std::lock_guard<std::mutex> guard(m_);
  if (fd_ == -1) return false;
  return WaitForSingleObject(ToHandle(fd_), 0) == WAIT_OBJECT_0;
}

void r3dNamedEvent::Close() {
  std::lock_guard<std::mutex> guard(m_);
  CloseLocked();
}

void r3dNamedEvent::CloseLocked() {
  if (fd_ != -1) CloseHandle(ToHandle(fd_));
  fd_ = -1;
}

bool r3dNamedEvent::IsOpen() const {
  std::lock_guard<std::mutex> guard(m_);
  return fd_ != -1;
}
