// The Linux platform layer: everything the engine and the launcher need from
// the operating system, declared in one place. One source file per facility
// lives in engine/Source/Platform/.
#pragma once

#include "r3dFSIO.h"

#include <pthread.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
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
// Creates `folder` and every missing folder above it with `mode` (the umask
// applies); folders already there are fine. False with errno set when a part
// cannot be made, or ENOTDIR when a part exists and is no folder;
// `failedPart` (may be null) then names that part.
bool r3dMakeFolders(const char* folder, r3dFileMode mode, std::string* failedPart = nullptr);
// Creates every missing folder on the way to the file `path` ("a/b/c.dat"
// makes "a" and "a/b", mode 0755); the file itself is not touched. False as
// r3dMakeFolders.
bool r3dMakePathDirs(const char* path);
// The user's home folder: $HOME when absolute, else the account's entry;
// empty when neither gives an absolute path.
std::string r3dHomeFolder();
// The user's base folder for a program's data or its settings: on Linux
// $XDG_DATA_HOME or $XDG_CONFIG_HOME when absolute, else ~/.local/share or
// ~/.config; on Windows the known folders Local AppData and Roaming
// AppData. Empty when there is none.
enum r3dUserHome { R3D_USER_DATA, R3D_USER_CONFIG };
std::string r3dUserHomeFolder(r3dUserHome which);
// ---- Disk space (DiskSpace.cpp) -------------------------------------------
// The bytes the calling program may still write on the file system that
// holds `path` (a folder or a file): the room left to it, not counting what
// is kept for the administrator. False with errno set when it cannot be
// asked (no such path).
bool r3dFreeDiskSpace(const char* path, uint64_t* bytes);
// ---- Memory pages (Pages.cpp) ----------------------------------------------
// Zeroed private pages of their own, given back to the system by
// r3dFreePages; nullptr when none could be had.
void* r3dAllocPages(size_t size);
void r3dFreePages(void* pages, size_t size);
// Gives the pages in [pages, pages + size) back early (their contents go;
// `pages` and `size` on page bounds).
void r3dReleasePages(void* pages, size_t size);
// Asks for large pages under [pages, pages + size) where the system gives
// them on request (a buffer filled once, front to back); only a hint.
void r3dAdviseLargePages(void* pages, size_t size);
// Zeroes `size` bytes of a secret so that the compiler cannot leave the
// write out.
void r3dWipeMemory(void* data, size_t size);
// The launcher's own folders `own` (relative parts such as "Maker/Product")
// below `base` (the user's config or data home): with `create`, the missing
// folders of `base` are made 0700 as r3dMakeFolders does and each own folder
// 0700; with or without it, an own folder there that its group or others may
// write is set to 0700 (`base` and the folders above it are left as they
// are). False with errno set, `failedPart` (may be null) naming the folder,
// when a folder cannot be made, opened or set so (another user's folder);
// without `create` a missing folder is no failure.
bool r3dMakeOwnFolders(const char* base, const char* own, bool create, std::string* failedPart = nullptr);

// ---- Debugger (Debugger.cpp) ---------------------------------------------
// True while a tracer is attached (TracerPid in /proc/self/status).
bool r3dIsDebuggerAttached();
// The debugger output channel: the text goes to stderr while a debugger is
// attached, nowhere otherwise.
void r3dDebugOutput(const char* text);
// Stops in the attached debugger (a breakpoint trap).
void r3dBreakIntoDebugger();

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

// ---- Random numbers (Random.cpp) -----------------------------------------
// 32 bits from the system's random source (getrandom). Should the source
// fail, the value is 0: callers use it where less varied numbers do no harm.
uint32_t r3dRandomU32();

// ---- Creating files (Files.cpp) ------------------------------------------
// Creates `path` as a new file of this process and opens it: whatever is in
// its place (a file, or a link that would send the bytes elsewhere) is
// removed first, and the open neither follows a link nor takes a file that
// appeared in between (O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC are added to
// `flags`, which gives the access mode). `openCall` replaces open(2) (the
// archive passes its test-hookable one). The descriptor, or -1 with errno
// set; a folder in the place is left alone.
int r3dCreateFile(const char* path, int flags, r3dFileMode mode,
                  int (*openCall)(const char* path, int flags, r3dFileMode mode) = nullptr);
// True when `path`, not following a link, is the regular file open on `fd`:
// checked before a temporary file is renamed into place, so that a rename
// never installs what someone put in the temporary file's place.
bool r3dIsOwnFile(int fd, const char* path);
// A new file of this process (r3dCreateFile, written, 0644) as a stream
// opened with `mode` ("w", "wb"...); nullptr with errno set.
FILE* r3dCreateFileStream(const char* path, const char* mode);
// fopen of a UTF-8 path as it stands (reading, appending, updating): the
// system's own stream, so that callers above this layer never name a path
// in the system's own encoding. nullptr with errno set.
FILE* r3dOpenFileStream(const char* path, const char* mode);
// Opens `path` for appending, made 0644 when missing, never through a link:
// the descriptor, or -1. Safe in a signal handler, like the two below.
int r3dOpenForAppend(const char* path);
// One write(2) of `data`, straight to the system (not through the archive's
// call table: the log must reach its file while a test fakes the writes,
// and from a signal handler); what does not make it is lost.
void r3dWriteRaw(int fd, const void* data, size_t size);
void r3dWriteToStdout(const void* data, size_t size);
void r3dCloseRaw(int fd);
// access(2) with the engine's modes (0 exists, 2 write, 4 read, 6 both): 0,
// or -1 with errno set.
int r3dAccess(const char* path, int mode);
// Gives the owner the write bit of the regular file `path` when it lacks it
// (a file left read-only by an unpacker or the user); nothing else changes.
void r3dMakeOwnerWritable(const char* path);

// ---- Whole files (FileIO.cpp) ---------------------------------------------
// Files read and written in one go. Writes, syncs, renames and removals go
// through the file system's call table (r3dFSIO.h), so that tests can make
// them fail for every writer.

// Writes all `size` bytes at the file position of `fd` (a pipe too), again
// after an interrupted or short write. False with errno set; ENOSPC when a
// write takes nothing.
bool r3dWriteAll(r3dFileHandle fd, const void* data, size_t size);
// The same at `offset`, the file position left alone. `written` (may be
// null) gets the bytes that made it.
bool r3dWriteAllAt(r3dFileHandle fd, const void* data, size_t size, r3dFileOffset offset,
                   size_t* written = nullptr);
// Opens `path` for reading only when it is a regular file (links are
// followed). The open itself never waits: a FIFO, a socket or a device in a
// file's place would otherwise block the open or every read after it, so
// anything but a regular file is refused (EINVAL) like a damaged file. The
// handle (close-on-exec, blocking reads), or R3D_NO_FILE with errno set.
// Every file the launcher reads goes through here or the two calls below,
// and so through the file system's call table.
r3dFileHandle r3dOpenForReading(const char* path);
// Reads the regular file `path` whole into `out`. False with errno set when
// it cannot be opened or read, is no regular file (EINVAL), or holds more
// than `maxSize` bytes (EFBIG; no more than that is kept).
bool r3dReadWholeFile(const char* path, std::string* out, size_t maxSize = SIZE_MAX);
// Reads up to `size` bytes from the start of `path` into `buf`; the number
// read, 0 when it cannot be opened or is no regular file.
size_t r3dReadFileStart(const char* path, void* buf, size_t size);
// What `path` is, following links. False (errno set) when it does not exist
// or cannot be looked at.
struct r3dFileInfo {
  bool regular = false;
  bool folder = false;
  bool ownerCanRun = false;  // the owner's run bit
  uint64_t size = 0;
};
bool r3dGetFileInfo(const char* path, r3dFileInfo* info);

enum r3dWriteMode {
  // What is at `path` is removed and the file made anew (r3dCreateFile): no
  // planted link is written through, and a program still running from the
  // old file is not hit ("text file busy").
  R3D_WRITE_FRESH,
  // The file there is cut and written (created when missing; never through
  // a link): for a path that can be written but not replaced.
  R3D_WRITE_INTO_EXISTING,
};
// Replaces `path` so that a reader finds the old file or the new one, never
// part of one, also after a crash: the bytes go to `tempPath`, created fresh
// (r3dCreateFile) with `mode` (the umask applies, unless `exactMode`), the
// file is synced, checked to be still the one written (r3dIsOwnFile) and
// renamed over `path`, and then the folder is synced. On failure `path` is
// untouched, the temporary file removed and errno set.
// The outcome of a whole-file write (also of r3dWriteFile below).
struct r3dWriteResult {
  enum Step { DONE, CREATE, WRITE, NOT_OWN, RENAME };
  Step failed = DONE;         // the step that failed
  int error = 0;              // its errno (EEXIST for NOT_OWN)
  bool folderSynced = false;  // after DONE: false when the folder sync failed (error set)
  explicit operator bool() const { return failed == DONE; }
};
// Writes `path` whole with exactly `mode` (past the umask), without sync
// or rename. Fails at CREATE (cannot be opened) or WRITE (errno set, the
// partly written file removed).
r3dWriteResult r3dWriteFile(const char* path, const void* data, size_t size, r3dFileMode mode,
                            r3dWriteMode how);
r3dWriteResult r3dReplaceFile(const char* path, const char* tempPath, const void* data, size_t size,
                              r3dFileMode mode, bool exactMode);
// Syncs the folder holding `path` ("." for a bare name), so that files made,
// renamed or removed in it stay so after a crash. False with errno set.
bool r3dSyncFolderOf(const char* path);
// Removes the file `path`; true also when there was none.
bool r3dRemoveFile(const char* path);
// Renames `from` to `to`, replacing `to`. False with errno set.
bool r3dRenameFile(const char* from, const char* to);

// ---- Per-user settings (SettingsStore.cpp) --------------------------------
// Named, typed values of one user that outlive a run (the remembered user
// name, the login token the game picks up, the time of the last update), in
// $XDG_CONFIG_HOME/<folder>/registry, by default ~/.config/<folder>/registry.
// The file format is written down in README.md ("The per-user settings
// file"): other programs read it. Names and values are byte strings; no byte
// in either can make another entry. Folders are made 0700, the file is
// written 0600 and replaced whole (r3dReplaceFile), so a reader finds the old
// file or the new one. One object belongs to one thread.
class r3dSettingsStore {
 public:
  // The largest file read or written: settings are a handful of short
  // values, so anything bigger is damage.
  static constexpr size_t kMaxFileSize = 1 << 20;

  // Reads the store of `folder` (a relative path such as "Maker/Product",
  // the folders made when missing). A missing file is an empty store. False,
  // with the store empty, when no place can be found or made for the file
  // (Save then fails too), or when the file cannot be read or is damaged
  // (one log line; Save replaces it).
  bool Load(const char* folder);
  // Writes every value to the file of the last Load. False (logged, the
  // file as it was) when that place is unknown or the file cannot be
  // written; it never throws.
  bool Save();

  // False when `name` is not held with that type.
  bool GetString(const std::string& name, std::string* value) const;
  bool GetU64(const std::string& name, uint64_t* value) const;
  // Sets `name`, whatever type it held before.
  void SetString(const std::string& name, const std::string& value);
  void SetU64(const std::string& name, uint64_t value);
  // True when `name` was there.
  bool Delete(const std::string& name);
  size_t Count() const { return values_.size(); }
  void Clear() { values_.clear(); }

  // The file's bytes for the values held, and the reverse: Parse replaces
  // the values with those of `bytes`; false, with the store empty and
  // `why` (may be null) saying what is wrong, for anything but a whole,
  // well-formed file.
  std::string Serialize() const;
  bool Parse(const std::string& bytes, std::string* why = nullptr);

  // The file's path after a Load that found a place, else empty.
  const std::string& FilePath() const { return path_; }

  struct Value {
    bool isU64 = false;
    std::string text;
    uint64_t number = 0;
    bool operator==(const Value&) const = default;
  };
  bool operator==(const r3dSettingsStore& other) const { return values_ == other.values_; }

 private:
  std::map<std::string, Value> values_;
  std::string path_;
  std::string base_;    // the config home of the last Load
  std::string folder_;  // the folder below it
};

// ---- File locks (FileLock.cpp) -------------------------------------------
// An exclusive advisory lock on a file (created when missing), held until
// Release or the end of the process, and not passed to started programs.
// The lock file is a regular file of its own: whatever else stands at its
// name (a link, a FIFO, a socket, a device, an empty folder) is removed and
// a file made in its place; a folder with something in it is left alone.
class r3dFileLock {
 public:
  enum Result { LOCK_TAKEN, LOCK_BUSY, LOCK_FAILED };
  r3dFileLock() = default;
  ~r3dFileLock();
  r3dFileLock(const r3dFileLock&) = delete;
  r3dFileLock& operator=(const r3dFileLock&) = delete;

  // Never waits: LOCK_BUSY when another holder has it (or is clearing its
  // place at that moment), LOCK_FAILED when the file cannot be made, opened
  // or locked (ENOTEMPTY: a folder with files stands there); its errno is
  // in errno and in Error().
  Result Take(const char* path);
  void Release();
  bool IsHeld() const { return fd_ >= 0; }
  // The errno of the last LOCK_FAILED, 0 after any other outcome.
  int Error() const { return error_; }

 private:
  Result Fail(int error);

  int fd_ = -1;
  int error_ = 0;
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
using r3dMessageBoxPresenter = bool (*)(const char* text, const char* caption, unsigned flags, int* button);
void r3dSetMessageBoxPresenter(r3dMessageBoxPresenter presenter);
// True once a presenter is installed (the crash helper shows its box the same way).
bool r3dHasMessageBoxPresenter();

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

class r3dEvent;
// An event's wait is woken by the stop request while the event is listed
// here (r3dEvent::Wait lists itself for the length of a wait).
void r3dListStopWaiter(r3dEvent* event);
void r3dUnlistStopWaiter(r3dEvent* event);

// ---- Events (Event.cpp) --------------------------------------------------
// An event of the kind the updater's threads wait on: manual reset (stays set
// until Reset) or auto reset (one successful wait clears it).
class r3dEvent {
 public:
  explicit r3dEvent(bool manualReset, bool initiallySet = false) : manual_(manualReset), set_(initiallySet) {}
  void Set();
  void Reset();
  // Waits until the event is set, `ms` passes (negative: no limit) or the
  // stop is requested. True only when the event was set.
  bool Wait(int ms = -1);
  // Wakes the waits on this event to look at the stop request; for
  // r3dRequestStop.
  void WakeForStop();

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

// ---- Per-thread objects ----------------------------------------------------
// One T per thread, kept from one use to the next and deleted when its
// thread ends. Not a thread_local with a destructor: MinGW's emulated thread
// storage may be freed before such destructors run, and they then work on
// freed memory. Here the thread's storage holds only a key's value, and the
// thread-end hook is handed the object itself. Meant for static objects
// (function-local statics); each thread sees only its own object.
template <class T>
class r3dPerThread {
 public:
  r3dPerThread() : ready_(pthread_key_create(&key_, [](void* p) { delete static_cast<T*>(p); }) == 0) {}
  r3dPerThread(const r3dPerThread&) = delete;
  r3dPerThread& operator=(const r3dPerThread&) = delete;
  // The calling thread's object; null before the first Reset.
  T* Get() const { return ready_ ? static_cast<T*>(pthread_getspecific(key_)) : nullptr; }
  // Makes `fresh` the calling thread's object (the one before is deleted)
  // and returns it; null, with `fresh` deleted, when no key could be had.
  T* Reset(std::unique_ptr<T> fresh) {
    if (!ready_) return nullptr;
    T* before = Get();
    if (pthread_setspecific(key_, fresh.get()) != 0) return nullptr;
    delete before;
    return fresh.release();
  }

 private:
  pthread_key_t key_{};
  bool ready_;
};

// ---- Processes (Spawn.cpp) -----------------------------------------------
// Starts `path` with the given arguments (argv[1..]) in the current directory,
// without a shell. Returns 0 or the errno of the failure.
int r3dSpawnProcess(const char* path, const std::vector<std::string>& args);
// Starts `path` in the current directory, without a shell, with the
// arguments' text `commandLine` as a program of this system receives it: on
// Windows that text is the program's command line as it is, after its
// quoted path; on Linux a program gets an argument vector alone, so `args`
// (the caller's split of that text) is passed. Returns 0 or the errno of
// the failure.
int r3dSpawnCommandLine(const char* path, const char* commandLine, const std::vector<std::string>& args);
// The arguments' text the system handed the process, without the program's
// name, in UTF-8: Windows gives every process one. False on Linux, where a
// program has its argument vector alone.
bool r3dProcessCommandLine(std::string* out);
// Opens a web page or a folder with the desktop's handler (xdg-open), argv
// only. Returns 0 or the errno of the failure.
int r3dOpenWithDesktop(const char* target);

// ---- Process end and signals (Process.cpp) --------------------------------
// Ends the process at once with `code`: no destructors, no atexit handlers,
// no stdio flush (flush first where it matters), so that threads given up
// cannot trip over objects torn down under them.
[[noreturn]] void r3dExitNow(int code);
// A closed console or a dropped connection must not end the process: writes
// to them fail with EPIPE instead.
void r3dIgnoreBrokenPipe();
// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl+C, Ctrl+\, a closed
// terminal, a polite kill) no longer end the process at once; they are
// remembered for r3dStopSignalReceived, and the process ends with exit code
// 0 within a second of the first one, whatever its threads still wait on
// (a thread stuck in a system call, the console's wait for Enter).
void r3dCatchStopSignals();
// True once one of those signals arrived.
bool r3dStopSignalReceived();

// ---- The machine (Machine.cpp) ----------------------------------------------
// The link address of the first network adapter that is not loopback and
// has one that is not all zeros, zero-padded to 8 bytes.
bool r3dFirstAdapterAddress(unsigned char out[8]);
// Total memory in bytes; 0 when unknown.
uint64_t r3dTotalMemoryBytes();
// The kernel's release text ("6.1.0-18-amd64").
bool r3dKernelRelease(std::string* out);
// The first processor's rated clock as the system itself records it
// (Windows: the "~MHz" value of its hardware description). False where the
// system keeps none there; Linux's figures are files the caller reads.
bool r3dProcessorRatedMHz(uint32_t* mhz);
// The primary display adapter as the system's graphics API names it
// (Windows: Direct3D 9's default adapter): PCI vendor and device id and its
// description. False where there is no such API or no adapter.
bool r3dDisplayAdapter(uint32_t* vendorId, uint32_t* deviceId, std::string* description);
// The names in a folder, without "." and "..", in no particular order.
bool r3dListFolder(const char* path, std::vector<std::string>* names);
// Where a symbolic link points, as stored.
bool r3dReadLinkTarget(const char* path, std::string* out);
// True when `path` itself is a symbolic link (or another kind of link the
// system follows), not looking where it leads.
bool r3dIsSymbolicLink(const char* path);

// ---- Shared libraries (Library.cpp) -----------------------------------------
// Opens the library at `path` with every symbol bound now; nullptr, with the
// loader's reason in `why`, when it cannot. Pass a full path: a bare name
// would be searched for along the library path. Only a regular file is
// loaded (r3dOpenForReading): anything else is refused without waiting.
void* r3dOpenLibrary(const char* path, std::string* why);
void* r3dLibrarySymbol(void* library, const char* name);
void r3dCloseLibrary(void* library);

// ---- Terminal (Terminal.cpp) ---------------------------------------------
// True when standard output is a terminal.
bool r3dStdoutIsTerminal();
// Sets the terminal's title (OSC escape; nothing when stdout is no
// terminal); on Windows the console window's title (nothing without one).
void r3dSetConsoleTitle(const char* title);
// Console mode's console. Linux: the terminal the launcher was started from,
// nothing to do. Windows: the parent's console, else a new one, with
// standard output and error on "CONOUT$" (binary) and standard input on
// "CONIN$", each unless the parent handed the process a file or pipe for it.
// False when the process has no console afterwards.
bool r3dOpenConsole();
// Reads one line from standard input into `out` (`size` bytes, NUL-ended,
// the line end dropped, a longer line cut and the rest of it skipped),
// without echo when the input is a terminal. False at end of input with
// nothing read. Meant for secrets: nothing is buffered beyond the line.
bool r3dReadSecretLine(char* out, size_t size);

// ---- Taskbar progress (Taskbar.cpp) -----------------------------------------
// The progress of the window's work on its taskbar button: on Windows the
// shell's taskbar list (ITaskbarList3). `window` is the system's own handle
// of the window, which the window layer gives (an HWND on Windows). Where
// no taskbar object can be had, Linux always and a Windows shell without
// one (as Wine may be), there is no taskbar progress and the calls below do
// nothing. Window thread only: the object lives in that thread's COM
// apartment.
enum r3dTaskbarState { R3D_TASKBAR_NO_PROGRESS, R3D_TASKBAR_NORMAL };
// Prepares COM for the calling thread and makes the object, once per
// process. False when there is none (on Windows the reason is logged).
bool r3dCreateTaskbarList();
bool r3dHasTaskbarList();
void r3dSetTaskbarState(void* window, r3dTaskbarState state);
// `done` of `total`; past `total` the bar is full, as the window's own bar.
void r3dSetTaskbarProgress(void* window, uint64_t done, uint64_t total);

// ---- For the maintainer tools (ToolSupport.cpp) ---------------------------
// Large buffers that come and go on many threads are given back to the
// system when freed, so that a tool grows with its largest file, not with
// everything it read. Call once, before the threads start.
void r3dGiveBackLargeBuffers();
// What `write` puts into the stream it is given, collected in `out`. False
// when `write` says so or the stream fails (errno set).
bool r3dCollectStream(std::string* out, const std::function<bool(FILE*)>& write);
// Holds back the requests that end a run at a terminal or from a service
// manager (SIGINT, SIGTERM, SIGHUP and SIGQUIT; Ctrl+C, Ctrl+Break and a
// closed console on Windows) until the matching release: one that came
// meanwhile ends the process as usual once the last hold is released. Holds
// nest. On Linux they hold for the calling thread, on Windows for the
// process (its console events come on threads of their own).
void r3dHoldStopSignals();
void r3dReleaseStopSignals();
// True when `a` and `b` (links followed) name the same file or folder.
bool r3dSameFile(const char* a, const char* b);
// The absolute name of the existing `path`, every link and "." or ".."
// resolved, its parts separated by '/'. False with errno set.
bool r3dResolvePath(const char* path, std::string* out);
// Makes `argv` the program's arguments in UTF-8, as every path above this
// layer is: Windows hands main() the code page's text, in which a name
// outside it is lost. The strings live as long as the process.
void r3dUtf8Arguments(int* argc, char*** argv);
