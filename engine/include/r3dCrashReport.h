// Crash reports: a fault on any thread ("MiniDump.dmp" in the user-data
// folder, the log lines, the "Crash" box) and the end of every fatal error.
//
// The signal handler does as little as it can, because the faulting process
// may be broken anywhere: it logs through the log's signal-safe path, starts
// the program again as a crash helper (fork and exec, nothing else in the
// child), lets that helper trace it (PR_SET_PTRACER) and waits. The helper is
// a fresh process with a sound heap: it finds the user-data folder, attaches
// to every thread with ptrace, writes an ELF core file of registers, thread
// stacks and the module list (r3dCoreDump.h), and shows the box. The crashed
// process then closes the log and ends with the signal's status.
#pragma once

// What the program tells the reporter; kept for the handler and for the
// helper, which is this program again.
struct r3dCrashReportSettings {
  const char* userFolder = nullptr;    // relative, below the user-data home
  const char* supportEmail = nullptr;  // named in the log line and the box
  // Run in the helper before it shows the box (the window layer installs its
  // message box presenter there); may be null.
  void (*prepareMessageBoxes)() = nullptr;
};

// The program's entry runs through here. When `argv` asks for the crash
// helper, that runs and the process ends. Otherwise, unless a debugger is
// attached, the handler is installed for SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT, fatal errors end through it, and then `start` runs; its result is
// returned.
int r3dRunWithCrashReporter(int argc, char** argv, const r3dCrashReportSettings& settings,
                            int (*start)(int argc, char** argv));

// Gives the calling thread an alternate signal stack, so that the handler
// also runs after the thread has overflowed its own stack. r3dThread calls
// it for every thread it starts; a thread started elsewhere runs the handler
// on its own stack. Paired with r3dCrashReportThreadEnd on that thread.
void r3dCrashReportThreadStart();
void r3dCrashReportThreadEnd();

// The window layer's hook that minimises the window once the dump is
// written; it runs in the signal handler, so it must not wait on anything.
using r3dCrashMinimizeHook = void (*)();
void r3dSetCrashMinimizeHook(r3dCrashMinimizeHook hook);

// The hidden switch that makes a run the crash helper.
constexpr const char* R3D_CRASH_HELPER_SWITCH = "--r3d-crash-helper";
