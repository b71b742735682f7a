// The process log.
//
// One text file, "r3dlog.txt" in the current directory, truncated by the first
// line of a run and appended to line by line afterwards. Each line is flushed
// at once so that the file is complete up to the last line when the process
// dies. The log lock is recursive because an assertion raised while a line is
// being formatted (indentation out of range) writes its own line; that inner
// line is written without indentation so the report cannot repeat itself.
#include "r3d.h"
#include "r3dPlatform.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

std::atomic<bool> gLogToConsole{false};
std::atomic<int> gLogIndentLevel{0};

namespace {

constexpr int kLineSize = 4096;
constexpr int kMaxIndent = 500;

struct LogState {
  std::recursive_mutex lock;
  FILE* file = nullptr;
  bool openAttempted = false;
};

// Chosen before the first line (r3dSetLogPath); empty = no log file.
char gLogPath[4096] = "r3dlog.txt";

// Created by the first write: truncates the file and writes the header.
LogState& Log() {
  static LogState* state = [] {
    auto* s = new LogState;  // lives until the process ends, never torn down
    if (!gLogPath[0]) {
      s->openAttempted = true;
      return s;
    }
    if (FILE* f = r3dCreateFileStream(gLogPath, "w")) {
      time_t now = time(nullptr);
      char when[64];
      ctime_r(&now, when);  // 24 characters and a newline
      std::fprintf(f, "--- Log started at %s\n", when);
      std::fclose(f);
    }
    return s;
  }();
  return *state;
}

thread_local bool tNoIndent = false;

}  // namespace

double r3dElapsedSeconds() {
  using clock = std::chrono::steady_clock;
  static const clock::time_point base = clock::now();
  return std::chrono::duration<double>(clock::now() - base).count();
}

static void WriteLine(const char* fmt, va_list args) {
  LogState& log = Log();
  std::lock_guard<std::recursive_mutex> guard(log.lock);

  int ioff = tNoIndent ? 0 : gLogIndentLevel.load();
  if (ioff < 0) ioff = 0;
  if (ioff >= kMaxIndent) {
    tNoIndent = true;
    r3d_assert(ioff < 500);
    tNoIndent = false;
    ioff = kMaxIndent - 1;
  }

  char line[kLineSize];
  std::memset(line, ' ', ioff);
  std::vsnprintf(line + ioff, kLineSize - ioff, fmt, args);

  if (!log.file && !log.openAttempted) {
    log.openAttempted = true;
    const int fd = r3dOpenForAppend(gLogPath);
    log.file = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (fd >= 0 && !log.file) r3dCloseRaw(fd);
  }
  if (log.file) {
    double t = r3dElapsedSeconds();
    std::fprintf(log.file, "%06d.%03d| %s", static_cast<int>(t), static_cast<int>(t * 1000.0) % 1000, line);
    std::fflush(log.file);
  }
  r3dDebugOutput(line);
  if (gLogToConsole.load(std::memory_order_relaxed)) {
    std::fputs(line, stdout);
    std::fflush(stdout);
  }
}

bool r3dLogWrite(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  WriteLine(fmt, args);
  va_end(args);
  return true;
}

void r3dCloseLogFile() {
  LogState& log = Log();
  std::lock_guard<std::recursive_mutex> guard(log.lock);
  if (log.file) std::fclose(log.file);
  log.file = nullptr;
  log.openAttempted = !gLogPath[0];
}

namespace {
// Appends `text` to `line` (`size` bytes, kept NUL-ended).
void AppendText(char* line, size_t size, size_t* used, const char* text) {
  while (*text && *used + 1 < size) line[(*used)++] = *text++;
  line[*used] = '\0';
}
void AppendDigits(char* line, size_t size, size_t* used, unsigned long long value, int minDigits) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value || n < minDigits);
  char text[24];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  AppendText(line, size, used, text);
}
}  // namespace

void r3dLogWriteFromSignal(const char* text) {
  LogState& log = Log();
  const bool locked = log.lock.try_lock();
  char line[kLineSize];
  size_t used = 0;
  const double t = r3dElapsedSeconds();
  AppendDigits(line, sizeof(line), &used, static_cast<unsigned long long>(t), 6);
  AppendText(line, sizeof(line), &used, ".");
  AppendDigits(line, sizeof(line), &used, static_cast<unsigned long long>(t * 1000.0) % 1000, 3);
  AppendText(line, sizeof(line), &used, "| ");
  const size_t stamp = used;
  for (int i = std::min(gLogIndentLevel.load(), kMaxIndent - 1); i > 0; --i)
    AppendText(line, sizeof(line), &used, " ");
  AppendText(line, sizeof(line), &used, text);
  // Every line is flushed as it is written, so the stream's descriptor holds
  // all of them and a direct write lands after the last one.
  int fd = log.file ? fileno(log.file) : -1;
  bool own = false;
  if (fd < 0 && gLogPath[0]) {
    fd = r3dOpenForAppend(gLogPath);
    own = fd >= 0;
  }
  if (fd >= 0) r3dWriteRaw(fd, line, used);
  if (own) r3dCloseRaw(fd);
  if (gLogToConsole.load(std::memory_order_relaxed)) r3dWriteToStdout(line + stamp, used - stamp);
  if (locked) log.lock.unlock();
}

void r3dCloseLogFileFromSignal() {
  LogState& log = Log();
  if (!log.lock.try_lock()) return;
  if (log.file) r3dCloseRaw(fileno(log.file));  // the stream's buffer is empty
  log.file = nullptr;
  log.openAttempted = !gLogPath[0];
  log.lock.unlock();
}

void r3dSetLogPath(const char* path) { std::snprintf(gLogPath, sizeof(gLogPath), "%s", path ? path : ""); }

r3dLogScope::r3dLogScope(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  WriteLine(fmt, args);
  va_end(args);
  gLogIndentLevel.fetch_add(1);
}

r3dLogScope::~r3dLogScope() {
  // Lower the depth unless it is already 0, without a lost update between
  // the test and the decrement.
  int level = gLogIndentLevel.load();
  while (level > 0 && !gLogIndentLevel.compare_exchange_weak(level, level - 1)) {
  }
}

void r3dContentWarning(const char* fmt, ...) {
  static std::mutex warningLock;  // taken before the log lock, never after
  static char text[kLineSize];
  std::lock_guard<std::mutex> guard(warningLock);
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  r3dLogWrite("%s", text);
}
