// Faults on purpose under the crash reporter, the way the launcher runs it.
//   crasher main       a bad write on the main thread
//   crasher worker     the same on an r3dThread while main waits
//   crasher overflow   a worker runs out of stack
//   crasher fatal      r3dFatal
//   crasher unlinked   removes its own executable file, then faults on the
//                      main thread (an update replaced it meanwhile)
//   crasher secret     a bad write on the main thread while a pattern
//                      (Pattern 'h') sits on the heap and another (Pattern
//                      's') on the stack
// Each mode writes a log line first, so the log exists in the current
// directory before the fault.
#include "BuildSettings.h"
#include "r3d.h"
#include "r3dCrashReport.h"
#include "r3dPlatform.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstring>
#include <string>

namespace {

// A page nobody may touch: a write there faults in every build, where a
// null pointer would be caught by the undefined-behaviour checks first.
volatile int* gNowhere = nullptr;
volatile bool gKeepGoing = true;

__attribute__((noinline)) void CrashOnMainThread() { *gNowhere = 1; }
__attribute__((noinline)) void CrashOnWorkerThread() { *gNowhere = 2; }

// Made at run time, so that the program's own file holds neither pattern.
std::string Pattern(char kind) {
  std::string text = "pattern-";
  for (int i = 0; i < 40; ++i) text += static_cast<char>('A' + (i * (kind == 'h' ? 7 : 11)) % 26);
  return text;
}

std::string* volatile gOnHeap = nullptr;

__attribute__((noinline)) int RecurseForever(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  return gKeepGoing ? RecurseForever(depth + 1) + pad[0] : pad[0];
}

int Start(int argc, char** argv) {
  if (argc != 2) return 2;
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 4;
  gNowhere = static_cast<volatile int*>(page);
  const std::string mode = argv[1];
  r3dLogWrite("crasher: %s\n", mode.c_str());
  if (mode == "main") {
    CrashOnMainThread();
  } else if (mode == "unlinked") {
    char self[4096];
    if (!r3dGetExecutablePath(self, sizeof(self)) || unlink(self) != 0) return 5;
    CrashOnMainThread();
  } else if (mode == "worker" || mode == "overflow") {
    r3dThread worker;
    worker.Start([&] {
      if (mode == "worker")
        CrashOnWorkerThread();
      else
        RecurseForever(0);
    });
    // The fault ends the process; this join never returns.
    worker.JoinUntil(std::chrono::steady_clock::time_point::max());
  } else if (mode == "secret") {
    gOnHeap = new std::string(Pattern('h'));
    const std::string stackText = Pattern('s');
    volatile char onStack[64] = {};
    for (size_t i = 0; i < stackText.size(); ++i) onStack[i] = stackText[i];
    CrashOnMainThread();
    return onStack[0];
  } else if (mode == "fatal") {
    r3dFatal("the crasher gives up (%d)", 7);
  }
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  r3dCrashReportSettings settings;
  settings.userFolder = gUserFolder;
  settings.supportEmail = gSupportEmail;
  return r3dRunWithCrashReporter(argc, argv, settings, Start);
}
