// The process's end and the console's stop requests (Win32).
#include "r3d.h"
#include "r3dPlatform.h"

#include "Win32Util.h"

#include <atomic>
#include <thread>

namespace {

std::atomic<bool> gStopSignal{false};
// Set by the handler to wake the stop watch; null until it runs.
std::atomic<HANDLE> gWake{nullptr};

// How long a run has, after the first stop request, to end by itself.
constexpr DWORD kStopGraceMs = 900;
// How long the stop watch's log line may take before the end comes anyway.
constexpr DWORD kLastLineMs = 100;

// A stopped run ends by itself within a second: every wait of the updater
// ends on the stop request and Stop gives up a thread after a second. But a
// thread can sit where no request reaches it (a stuck file, the log's lock,
// the console loop's wait for Enter), so once a request came the process
// ends after the grace whatever still runs. The archive survives a kill at
// any moment, so cutting a write short loses no more than a kill does.
void WatchForStop(HANDLE wake) {
  WaitForSingleObject(wake, INFINITE);
  Sleep(kStopGraceMs);
  std::thread([] {
    r3dLogWriteFromSignal("Stop signal: the run did not end by itself, it ends now\n");
  }).detach();
  Sleep(kLastLineMs);
  TerminateProcess(GetCurrentProcess(), 0);
}

// Runs on a thread the system starts for the console's event.
BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  gStopSignal = true;
  if (HANDLE wake = gWake.load()) SetEvent(wake);
  // After a close, logoff or shutdown the system ends the process as soon
  // as the handler returns: the handler holds it for the grace the watch
  // gives, so the run can still end by itself.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
    Sleep(kStopGraceMs + kLastLineMs);
  return TRUE;
}

}  // namespace

// TerminateProcess, not ExitProcess: no atexit handlers, no library
// detach routines that could wait for a thread given up.
void r3dExitNow(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  for (;;) Sleep(INFINITE);
}

// Windows raises no signal for a broken pipe: a write to one fails.
void r3dIgnoreBrokenPipe() {}

void r3dCatchStopSignals() {
  static const bool watching = [] {
    HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!wake) return false;
    gWake = wake;
    std::thread(WatchForStop, wake).detach();
    return true;
  }();
  (void)watching;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool r3dStopSignalReceived() { return gStopSignal.load(); }
