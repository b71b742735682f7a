// Crash reports.
//
// Two halves in two processes. The handler, in the crashed process, runs on
// the faulting thread (on its alternate stack when it has one) and uses
// system calls only: it may not allocate, take a lock that the fault may
// hold, or call into the window layer beyond the minimise hook. The helper
// is this program started again with R3D_CRASH_HELPER_SWITCH; it has a whole
// heap and its own stdio, so the folder lookup, the core file and the box
// all happen there.
//
// Hand-over: before starting the helper the handler makes two pipes. The
// helper waits for "go" (sent once PR_SET_PTRACER names it, so that Yama
// lets it trace its parent), writes the dump, answers with one HelperResult
// (one write below PIPE_BUF, so it arrives whole or not at all) and waits
// for "box", which comes after the handler has logged and minimised the
// window. Only the first faulting thread reports; any other one that faults
// meanwhile waits for the process to end.
#include "r3dCrashReport.h"

#include "r3d.h"
#include "r3dCoreDump.h"
#include "r3dFile.h"
#include "r3dPlatform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Where the helper finds its ends of the pipes.
constexpr int kFromParentFd = 200;
constexpr int kToParentFd = 201;
constexpr size_t kAltStackSize = 64 * 1024;
constexpr const char* kDumpName = "MiniDump.dmp";

enum : char {
  HELPER_NO_FOLDER = 'N',
  HELPER_CREATED = 'C',
  HELPER_CREATE_FAILED = 'F',
  HELPER_WRITE_FAILED = 'W',
};

struct HelperResult {
  char status;
  int error;
  char path[3072];
};
static_assert(sizeof(HelperResult) <= PIPE_BUF);

r3dCrashReportSettings gSettings;
char gExePath[PATH_MAX];
bool gInstalled = false;
std::atomic<r3dCrashMinimizeHook> gMinimize{nullptr};
std::atomic<long> gReportingTid{0};
thread_local void* tAltStack = nullptr;

long Sys(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
  long r;
  do {
    r = syscall(number, a, b, c, d, e);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Bounded text building without stdio, for the handler.
struct Text {
  char buf[4096];
  size_t used = 0;
  Text() { buf[0] = '\0'; }
  Text& operator<<(const char* s) {
    while (s && *s && used + 1 < sizeof(buf)) buf[used++] = *s++;
    buf[used] = '\0';
    return *this;
  }
  Text& operator<<(unsigned long long v) {
    char d[24];
    int n = 0;
    do {
      d[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n > 0 && used + 1 < sizeof(buf)) buf[used++] = d[--n];
    buf[used] = '\0';
    return *this;
  }
};

void SupportLine(Text* t, const HelperResult& r, bool dumped) {
  *t << "\n!!!Crash!!!\n";
  if (dumped)
    *t << "Please send '" << r.path << "' to ";
  else
    *t << "No crash dump was written.\nPlease send r3dlog.txt to ";
  *t << gSettings.supportEmail << "\nThank you.\n";
}

[[noreturn]] void EndWithSignal(int sig) {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  Sys(SYS_rt_sigprocmask, SIG_UNBLOCK, reinterpret_cast<long>(&set), 0, _NSIG / 8);
  Sys(SYS_tgkill, getpid(), Sys(SYS_gettid), sig);
  _exit(128 + sig);
}

// Puts `fd` at `target` for the helper; dup2 onto itself would leave
// close-on-exec set.
void KeepAcrossExec(int fd, int target) {
  if (fd == target)
    syscall(SYS_fcntl, fd, F_SETFD, 0);
  else
    syscall(SYS_dup2, fd, target);
}

void Report(int sig, siginfo_t* info, void* context, long tid) {
  r3dLogWriteFromSignal("Creating minidump!!\n");

  int toHelper[2], fromHelper[2];
  if (Sys(SYS_pipe2, reinterpret_cast<long>(toHelper), O_CLOEXEC) < 0) return;
  if (Sys(SYS_pipe2, reinterpret_cast<long>(fromHelper), O_CLOEXEC) < 0) return;

  Text arg;
  arg << static_cast<unsigned long long>(getpid()) << ":" << static_cast<unsigned long long>(tid) << ":"
      << static_cast<unsigned long long>(sig) << ":"
      << static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(info)) << ":"
      << static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(context)) << ":"
      << (r3dHasMessageBoxPresenter() ? "1" : "0");
  char* argv[] = {gExePath, const_cast<char*>(R3D_CRASH_HELPER_SWITCH), arg.buf, nullptr};

  // A bare clone: fork() would run the atfork handlers of a process that
  // may be broken anywhere. The child only moves the pipes and execs.
  const long child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  const int cloneError = child < 0 ? errno : 0;
  if (child == 0) {
    KeepAcrossExec(toHelper[0], kFromParentFd);
    KeepAcrossExec(fromHelper[1], kToParentFd);
    // The running image, even when an update has replaced or removed the file.
    syscall(SYS_execve, "/proc/self/exe", argv, environ);
    syscall(SYS_exit_group, 127);
  }
  Sys(SYS_close, toHelper[0]);
  Sys(SYS_close, fromHelper[1]);

  HelperResult result;
  std::memset(&result, 0, sizeof(result));
  long got = 0;
  if (child > 0) {
    Sys(SYS_prctl, PR_SET_PTRACER, child);
    Sys(SYS_write, toHelper[1], reinterpret_cast<long>("g"), 1);
    got = Sys(SYS_read, fromHelper[0], reinterpret_cast<long>(&result), sizeof(result));
  }
  result.path[sizeof(result.path) - 1] = '\0';

  const bool answered = got == static_cast<long>(sizeof(result));
  if (!answered) {
    Text t;
    t << "Crash helper did not answer. Error: " << static_cast<unsigned long long>(cloneError) << " \n";
    r3dLogWriteFromSignal(t.buf);
  } else if (result.status != HELPER_NO_FOLDER) {
    Text t;
    t << "Minidump path: " << result.path << "\n";
    r3dLogWriteFromSignal(t.buf);
    Text outcome;
    if (result.status == HELPER_CREATE_FAILED)
      outcome << "CreateFile failed. Error: " << static_cast<unsigned long long>(result.error) << " \n";
    else if (result.status == HELPER_WRITE_FAILED)
      outcome << "MiniDumpWriteDump failed. Error: " << static_cast<unsigned long long>(result.error)
              << " \n";
    else
      outcome << "Minidump created.\n";
    r3dLogWriteFromSignal(outcome.buf);
  }
  // Without a user-data folder nobody is told (no dump, no message), as when
  // the helper could not run at all.
  if (answered && result.status != HELPER_NO_FOLDER) {
    Text t;
    SupportLine(&t, result, result.status == HELPER_CREATED);
    r3dLogWriteFromSignal(t.buf);
    if (r3dCrashMinimizeHook minimize = gMinimize.load()) minimize();
    Sys(SYS_write, toHelper[1], reinterpret_cast<long>("b"), 1);
  }
  Sys(SYS_close, toHelper[1]);
  if (child > 0) Sys(SYS_wait4, child, 0, __WALL, 0);
  Sys(SYS_close, fromHelper[0]);
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const long tid = Sys(SYS_gettid);
  long none = 0;
  if (!gReportingTid.compare_exchange_strong(none, tid)) {
    // A fault inside the report ends the process at once; a fault on another
    // thread waits for the report under way to end it.
    if (none == tid) EndWithSignal(sig);
    for (;;) pause();
  }
  Report(sig, info, context, tid);
  r3dCloseLogFileFromSignal();
  errno = savedErrno;
  EndWithSignal(sig);
}

void FatalThroughReport() { raise(SIGABRT); }

bool ParseRequest(const char* arg, r3dCoreRequest* req, bool* graphical) {
  long long pid, tid, sig;
  unsigned long long info, context;
  int boxes;
  if (std::sscanf(arg, "%lld:%lld:%lld:%llu:%llu:%d", &pid, &tid, &sig, &info, &context, &boxes) != 6)
    return false;
  req->pid = static_cast<pid_t>(pid);
  req->faultTid = static_cast<pid_t>(tid);
  req->signal = static_cast<int>(sig);
  req->siginfoAddr = info;
  req->ucontextAddr = context;
  *graphical = boxes != 0;
  return true;
}

bool ReadByte(char expected) {
  char c = 0;
  ssize_t n;
  do {
    n = read(kFromParentFd, &c, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 && c == expected;
}

void DumpInto(const r3dCoreRequest& req, HelperResult* result) {
  char folder[2048];
  if (!gSettings.userFolder || !r3dGetUserDataFolder(gSettings.userFolder, folder, sizeof(folder))) {
    result->status = HELPER_NO_FOLDER;
    return;
  }
  std::snprintf(result->path, sizeof(result->path), "%s%s", folder, kDumpName);
  // The dump holds stack memory: readable by its owner only.
  const int fd = r3dCreateFile(result->path, O_RDWR, 0600);
  if (fd < 0) {
    result->status = HELPER_CREATE_FAILED;
    result->error = errno;
    return;
  }
  bool ok = r3dWriteCoreDump(req, fd);
  int error = errno;
  if (ok && fsync(fd) != 0) ok = false, error = errno;
  if (close(fd) != 0 && ok) ok = false, error = errno;
  if (ok) {
    result->status = HELPER_CREATED;
    return;
  }
  // Half a core file only misleads whoever opens it.
  r3dRemoveFile(result->path);
  result->status = HELPER_WRITE_FAILED;
  result->error = error;
}

int RunHelper(const char* arg) {
  r3dSetLogPath("");  // the log is the crashed process's
  r3dCoreRequest req;
  bool graphical = false;
  // Only the process that started the helper is traced.
  if (!ParseRequest(arg, &req, &graphical) || req.pid != getppid()) return 2;
  if (!ReadByte('g')) return 1;

  HelperResult result;
  std::memset(&result, 0, sizeof(result));
  DumpInto(req, &result);
  if (write(kToParentFd, &result, sizeof(result)) != static_cast<ssize_t>(sizeof(result))) return 1;
  if (result.status == HELPER_NO_FOLDER || !ReadByte('b')) return 0;

  if (graphical && gSettings.prepareMessageBoxes) gSettings.prepareMessageBoxes();
  const char* email = gSettings.supportEmail ? gSettings.supportEmail : "";
  char text[4096];
  if (result.status == HELPER_CREATED)
    std::snprintf(text, sizeof(text),
                  "Application crashed.\nPlease send '%s' and r3dlog.txt (in install folder of the "
                  "game) to %s along with description of what you were doing at the time of "
                  "crash.\nThank you and sorry for inconvenience.",
                  result.path, email);
  else
    std::snprintf(text, sizeof(text),
                  "Application crashed.\nNo crash dump was written.\nPlease send r3dlog.txt (in "
                  "install folder of the game) to %s along with description of what you were "
                  "doing at the time of crash.\nThank you and sorry for inconvenience.",
                  email);
  r3dMessageBox(text, "Crash", R3D_MB_OK);
  return 0;
}

void Install() {
  if (!r3dGetExecutablePath(gExePath, sizeof(gExePath))) return;
  gInstalled = true;
  r3dCrashReportThreadStart();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
  r3dSetFatalHandler(FatalThroughReport);
}

}  // namespace

void r3dCrashReportThreadStart() {
  if (!gInstalled || tAltStack) return;
  // A stack set up before us (a sanitizer's) stays: its owner frees it.
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  void* mem =
      mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t ss;
  ss.ss_sp = mem;
  ss.ss_size = kAltStackSize;
  ss.ss_flags = 0;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(mem, kAltStackSize);
    return;
  }
  tAltStack = mem;
}

void r3dCrashReportThreadEnd() {
  if (!tAltStack) return;
  stack_t off;
  std::memset(&off, 0, sizeof(off));
  off.ss_flags = SS_DISABLE;
  if (sigaltstack(&off, nullptr) == 0) munmap(tAltStack, kAltStackSize);
  tAltStack = nullptr;
}

void r3dSetCrashMinimizeHook(r3dCrashMinimizeHook hook) { gMinimize.store(hook); }

int r3dRunWithCrashReporter(int argc, char** argv, const r3dCrashReportSettings& settings,
                            int (*start)(int argc, char** argv)) {
  gSettings = settings;
  if (argc == 3 && std::strcmp(argv[1], R3D_CRASH_HELPER_SWITCH) == 0) {
    std::fflush(nullptr);
    r3dExitNow(RunHelper(argv[2]));
  }
  // Under a debugger the fault is the debugger's to catch.
  if (!r3dIsDebuggerAttached()) Install();
  return start(argc, argv);
}
