// The Linux platform layer: everything the engine and the launcher need from
// the operating system, declared in one place. One source file per facility
// lives in engine/Source/Platform/.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// ---- Process paths (Paths.cpp) -------------------------------------------
// Full path of the running executable (/proc/self/exe). False when it does
// not fit `size` bytes.
bool r3dGetExecutablePath(char* out, size_t size);
// Current directory. False when it does not fit.
bool r3dGetCurrentDir(char* out, size_t size);

// ---- Folders (Dirs.cpp) ---------------------------------------------------
// Creates every missing folder on the way to the file `path` ("a/b/c.dat"
// makes "a" and "a/b"); the file itself is not touched. False when one cannot
// be made (something that is no folder stands in the way shows up later, when
// the file is opened).
bool r3dMakePathDirs(const char* path);

// ---- Debugger (Debugger.cpp) ---------------------------------------------
// True while a tracer is attached (TracerPid in /proc/self/status).
bool r3dIsDebuggerAttached();
// The debugger output channel: the text goes to stderr while a debugger is
// attached, nowhere otherwise.
void r3dDebugOutput(const char* text);

// ---- Named events (NamedEvent.cpp) ---------------------------------------
// A process-wide named flag between processes, made of an abstract UNIX
// stream socket with the event's name: bound = the event exists. The kernel
// frees the name when its process dies, so nothing goes stale. Signalling
// connects and sends one byte; the owner polls without blocking and each
// test consumes the pending signals (auto reset). The owner's calls may come
// from several threads (the window tests while a self-update closes): each
// holds the object's lock, and none of them blocks.
class r3dNamedEvent {
 public:
  r3dNamedEvent() = default;
  ~r3dNamedEvent();
  r3dNamedEvent(const r3dNamedEvent&) = delete;
  r3dNamedEvent& operator=(const r3dNamedEvent&) = delete;

  // Takes the name. False when another process (or object) holds it.
  bool Create(const char* name);
  // True when some process holds the name.
  static bool Exists(const char* name);
  // Signals the holder of the name. False when nobody holds it.
  static bool Signal(const char* name);
  // True when at least one signal arrived since the last test; never blocks.
  // False once the event is closed.
  bool TestSignalled();
  // Gives the name up (a restarted launcher must not find it).
  void Close();
  bool IsOpen() const;

 private:
  void CloseLocked();

  // The descriptor is only used under m_: a close on one thread must not
  // leave another accepting on a number the process has handed out again.
  mutable std::mutex m_;
  int fd_ = -1;
};

// ---- Creating files (Files.cpp) ------------------------------------------
// Creates `path` as a new file of this process and opens it: whatever is in
// its place (a file, or a link that would send the bytes elsewhere) is
// removed first, and the open neither follows a link nor takes a file that
// appeared in between (O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC are added to
// `flags`, which gives the access mode). `openCall` replaces open(2) (the
// archive passes its test-hookable one). The descriptor, or -1 with errno
// set; a folder in the place is left alone.
int r3dCreateFile(const char* path, int flags, mode_t mode,
                  int (*openCall)(const char* path, int flags, mode_t mode) = nullptr);
// True when `path`, not following a link, is the regular file open on `fd`:
// checked before a temporary file is renamed into place, so that a rename
// never installs what someone put in the temporary file's place.
bool r3dIsOwnFile(int fd, const char* path);

// ---- File locks (FileLock.cpp) -------------------------------------------
// An exclusive advisory lock on a file (created when missing), held until
// Release or the end of the process, and not passed to started programs.
class r3dFileLock {
 public:
  enum Result { LOCK_TAKEN, LOCK_BUSY, LOCK_FAILED };
  r3dFileLock() = default;
  ~r3dFileLock();
  r3dFileLock(const r3dFileLock&) = delete;
  r3dFileLock& operator=(const r3dFileLock&) = delete;

  // Never waits: LOCK_BUSY when another holder has it, LOCK_FAILED (errno
  // set) when the file cannot be opened or locked.
  Result Take(const char* path);
  void Release();
  bool IsHeld() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// ---- Message boxes (MessageBox.cpp) --------------------------------------
enum {
  R3D_MB_OK = 0x0,
  R3D_MB_OKCANCEL = 0x1,
  R3D_MB_ICONERROR = 0x10,
  R3D_MB_ICONWARNING = 0x30,
  R3D_MB_ICONINFORMATION = 0x40,
};
enum { R3D_IDOK = 1, R3D_IDCANCEL = 2 };

// Shows a message box and returns the button pressed. Without a display
// presenter (console mode, no display, tests) it writes one line
// "caption: text" to stderr and to the log and returns R3D_IDOK at once, so
// it never blocks a headless run.
int r3dMessageBox(const char* text, const char* caption, unsigned flags);
// The window layer installs a graphical presenter here; it returns false
// when it could not show the box (the headless line is written instead).
using r3dMessageBoxPresenter = bool (*)(const char* text, const char* caption, unsigned flags,
                                        int* button);
void r3dSetMessageBoxPresenter(r3dMessageBoxPresenter presenter);

// ---- Stop signal (Stop.cpp) ----------------------------------------------
// One process-wide stop request. Raised when the updater stops; every wait of
// an updater thread (sleeps, events, network transfers) checks it, so a
// stopped thread ends at its next waiting point.
void r3dRequestStop();
bool r3dStopRequested();
// Sleeps `ms` milliseconds or until the stop is requested. True when the
// full time passed, false when the stop cut it short.
bool r3dSleep(int ms);
// Clears the request (tests that run several updaters in one process).
void r3dResetStop();

// ---- Events (Event.cpp) --------------------------------------------------
// An event of the kind the updater's threads wait on: manual reset (stays set
// until Reset) or auto reset (one successful wait clears it).
class r3dEvent {
 public:
  explicit r3dEvent(bool manualReset, bool initiallySet = false)
      : manual_(manualReset), set_(initiallySet) {}
  void Set();
  void Reset();
  // Waits until the event is set, `ms` passes (negative: no limit) or the
  // stop is requested. True only when the event was set.
  bool Wait(int ms = -1);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  const bool manual_;
  bool set_;
};

// ---- Threads (Thread.cpp) ------------------------------------------------
// A thread whose end can be awaited with a time limit. A thread that does not
// end in time can be given up (detached): the process ends right after.
class r3dThread {
 public:
  r3dThread() = default;
  ~r3dThread();
  r3dThread(const r3dThread&) = delete;
  r3dThread& operator=(const r3dThread&) = delete;

  // Runs `body` on a new thread. A thread object may be started again once
  // its earlier body has returned (the old thread is joined first); while
  // that body still runs, Start logs and returns false and nothing starts.
  bool Start(std::function<void()> body);
  bool IsStarted() const { return thread_.joinable(); }
  // True once the body has returned (or the thread was never started).
  bool HasEnded() const;
  // Waits until `deadline` for the body to end; joins and returns true when
  // it did, detaches and returns false when it did not.
  bool JoinUntil(std::chrono::steady_clock::time_point deadline);

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// ---- Processes (Spawn.cpp) -----------------------------------------------
// Starts `path` with the given arguments (argv[1..]) in the current directory,
// without a shell. Returns 0 or the errno of the failure.
int r3dSpawnProcess(const char* path, const std::vector<std::string>& args);
// Opens a web page or a folder with the desktop's handler (xdg-open), argv
// only. Returns 0 or the errno of the failure.
int r3dOpenWithDesktop(const char* target);

// ---- Terminal (Terminal.cpp) ---------------------------------------------
// True when standard output is a terminal.
bool r3dStdoutIsTerminal();
// Sets the terminal's title (OSC escape); nothing when stdout is no terminal.
void r3dSetConsoleTitle(const char* title);
