// Engine base: the process log "r3dlog.txt", assertions, fatal errors and the
// engine clock. Every subsystem reports through these.
//
// Thread safety: every function here may be called from any thread. Lines of
// different threads never mix; they appear in the order the log lock was
// taken. The indentation depth is one process-wide counter: a scope open on
// one thread indents the lines of all threads.
#pragma once

#include <atomic>
#include <cstddef>

// The format checks follow the C library the build formats with: a build
// whose library is not the compiler's own "printf" names it
// (R3D_PRINTF_ARCHETYPE).
#ifndef R3D_PRINTF_ARCHETYPE
#define R3D_PRINTF_ARCHETYPE printf
#endif
#define R3D_PRINTF(fmt, args) __attribute__((format(R3D_PRINTF_ARCHETYPE, fmt, args)))

// Each line is also printed to standard output (console mode turns it on).
extern std::atomic<bool> gLogToConsole;
// Current nesting depth of r3dLogScope objects, never below 0.
extern std::atomic<int> gLogIndentLevel;

// Formats one message and writes it as one log line: "%06d.%03d| " stamp,
// one blank per open scope, the message cut to fit a 4096-byte buffer. The
// caller supplies the line end. The first call of the process truncates
// "r3dlog.txt" in the current directory. Always returns true.
bool r3dLogWrite(const char* fmt, ...) R3D_PRINTF(1, 2);

// Writes its header with r3dLogWrite, then indents every line by one more
// blank until it ends.
class r3dLogScope {
 public:
  explicit r3dLogScope(const char* fmt, ...) R3D_PRINTF(2, 3);
  ~r3dLogScope();
  r3dLogScope(const r3dLogScope&) = delete;
  r3dLogScope& operator=(const r3dLogScope&) = delete;
};

// A content warning (texture loading and the like): formatted into its own
// 4096-byte buffer under its own lock, then written unchanged as a log line.
void r3dContentWarning(const char* fmt, ...) R3D_PRINTF(1, 2);

// Sends the log to `path` instead of "r3dlog.txt" in the current directory;
// nullptr or "" keeps no log file at all (command-line tools, whose current
// directory belongs to the user). Call before the first line is written.
void r3dSetLogPath(const char* path);

// Closes the log stream and allows one more open attempt; the crash reporter
// calls it as its last step.
void r3dCloseLogFile();

// The crash handler's way into the log: `text` is written whole as one line
// with its stamp and indentation, with system calls only (no allocation, no
// stdio). The log lock is taken only when it is free, so a thread that died
// holding it cannot stall the report. The close does the same and is the
// handler's last step.
void r3dLogWriteFromSignal(const char* text);
void r3dCloseLogFileFromSignal();

// Seconds since the engine clock was first read in this process (monotonic).
double r3dElapsedSeconds();

// Reports an unrecoverable error: logs "!!! ERROR: %s", shows the "Error!"
// box and ends the process through the crash hand-off. Never returns.
[[noreturn]] void r3dFatal(const char* fmt, ...) R3D_PRINTF(1, 2);

// The text of the last fatal error (for the crash reporter's box).
const char* r3dLastFatalText();

// Where a fatal error leaves the engine: the crash reporter installs itself
// here (it writes its dump, tells the user and ends the process). Without a
// handler the process ends with exit status 1.
using r3dFatalHandler = void (*)();
void r3dSetFatalHandler(r3dFatalHandler handler);

// Hides the application window before the fatal box; set by the window layer.
using r3dHideWindowHook = void (*)();
void r3dSetHideWindowHook(r3dHideWindowHook hook);

// Assertions are active in every build: the failure is logged first, then
// reported on stderr and the process aborts.
[[noreturn]] void r3dAssertFailed(const char* expr, const char* file, int line);
#define r3d_assert(expr) ((expr) ? (void)0 : r3dAssertFailed(#expr, __FILE__, __LINE__))
