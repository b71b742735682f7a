// Faults on purpose under the crash reporter, the way the launcher runs it,
// with FOLDER as its per-user folder:
//   test_crasher main FOLDER     a bad write on the main thread
//   test_crasher worker FOLDER   the same on an r3dThread while main waits
//   test_crasher fatal FOLDER    r3dFatal
// Each mode writes a log line first, so the log exists before the fault; a
// fault is preceded by a line naming its thread and the address it writes,
// which the dump reader compares with the dump.
#include "r3d.h"
#include "r3dCrashReport.h"
#include "r3dPlatform.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

// A page nobody may touch: a write there faults in every build.
volatile int* gNowhere = nullptr;

__attribute__((noinline)) void Crash(int value) {
  r3dLogWrite("crasher: thread %lu writes to %llu\n", static_cast<unsigned long>(GetCurrentThreadId()),
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(gNowhere)));
  *gNowhere = value;
}

int Start(int argc, char** argv) {
  if (argc != 3) return 2;
  gNowhere = static_cast<volatile int*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
  if (!gNowhere) return 4;
  const std::string mode = argv[1];
  r3dLogWrite("crasher: %s\n", mode.c_str());
  if (mode == "main") {
    Crash(1);
  } else if (mode == "worker") {
    r3dThread worker;
    worker.Start([] { Crash(2); });
    worker.JoinUntil(std::chrono::steady_clock::now() + std::chrono::hours(1));
  } else if (mode == "fatal") {
    r3dFatal("crasher: fatal on purpose");
  }
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  r3dCrashReportSettings settings;
  settings.userFolder = argc == 3 ? argv[2] : "";
  settings.supportEmail = "support@crash.invalid";
  return r3dRunWithCrashReporter(argc, argv, settings, Start);
}
