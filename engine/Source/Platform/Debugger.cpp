// Debugger detection and the debugger output channel.
#include "r3dPlatform.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool r3dIsDebuggerAttached() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  bool traced = false;
  while (std::fgets(line, sizeof(line), f)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      traced = std::atol(line + 10) != 0;
      break;
    }
  }
  std::fclose(f);
  return traced;
}

void r3dDebugOutput(const char* text) {
  // The status file is read at most once a second: the log calls this for
  // every line, and a debugger attaching a second late loses nothing useful.
  using clock = std::chrono::steady_clock;
  static std::atomic<long long> nextCheck{0};
  static std::atomic<bool> attached{false};
  long long now =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock::now().time_since_epoch()).count();
  if (now >= nextCheck.load(std::memory_order_relaxed)) {
    attached.store(r3dIsDebuggerAttached(), std::memory_order_relaxed);
    nextCheck.store(now + 1000, std::memory_order_relaxed);
  }
  if (attached.load(std::memory_order_relaxed)) std::fputs(text, stderr);
}

void r3dBreakIntoDebugger() { std::raise(SIGTRAP); }
