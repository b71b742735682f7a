/*
 * Draws one status line in place and wipes it again. Update formats and prints the line, and
 * Finish erases it; drawn_ tells both whether a line is on screen. The `what` text is kept as a
 * pointer, so it must stay valid for as long as Update is called.
 */
#include "ProgressLine.h"

#include <unistd.h>
#include <chrono>

namespace {

constexpr uint64_t kShowFromBytes = 64ull << 20;
constexpr double kRedrawSeconds = 0.1;

// A steady clock, so setting the system time cannot stall or hurry the redraws.
double Now() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

}  // namespace

ProgressLine::ProgressLine(FILE* out, bool enabled, const char* what, uint64_t totalBytes, size_t totalFiles)
    : out_(out), enabled_(enabled), what_(what), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

ProgressLine::~ProgressLine() { Finish(); }

bool ProgressLine::ShouldShow(uint64_t totalBytes) {
  return totalBytes >= kShowFromBytes && isatty(STDERR_FILENO);
}

std::string ProgressLine::Format(const char* what, size_t filesDone, size_t totalFiles, uint64_t bytesDone,
                                 uint64_t totalBytes) {
  // An empty input counts as done, which also avoids a division by zero.
  int percent = totalBytes ? static_cast<int>(bytesDone * 100 / totalBytes) : 100;
  char text[256];
  std::snprintf(text, sizeof(text), "%s %zu/%zu files, %.1f/%.1f MiB (%d%%)", what, filesDone, totalFiles,
                bytesDone / 1048576.0, totalBytes / 1048576.0, percent);
  return text;
}

void ProgressLine::Update(size_t filesDone, uint64_t bytesDone) {
  if (!enabled_) return;
  double now = Now();
  // The first call draws at once; a call that comes too soon is dropped, not postponed.
  if (drawn_ && now - lastDraw_ < kRedrawSeconds) return;
  lastDraw_ = now;
  // "\r" returns to the start, "\033[K" wipes what a longer text left.
  std::fprintf(out_, "\r%s\033[K", Format(what_, filesDone, totalFiles_, bytesDone, totalBytes_).c_str());
  std::fflush(out_);
  drawn_ = true;
}

void ProgressLine::Finish() {
  if (!drawn_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  // Lets the destructor's Finish write nothing after an explicit one.
  drawn_ = false;
}
