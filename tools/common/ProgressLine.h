// A one-line progress report on a terminal for long runs of the tools:
// redrawn in place on stderr at most ten times a second, removed at the end.
// It stays silent when stderr is no terminal (scripts, logs, tests) or the
// input is small enough to be done at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class ProgressLine {
 public:
  // Shown only when `enabled`; see ShouldShow for the usual choice.
  ProgressLine(FILE* out, bool enabled, const char* what, uint64_t totalBytes, size_t totalFiles);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Update(size_t filesDone, uint64_t bytesDone);
  // Clears the line (also done by the destructor).
  void Finish();

  // True when stderr is a terminal and the input is at least 64 MiB.
  static bool ShouldShow(uint64_t totalBytes);
  // The text of one report, e.g. "packing 3/10 files, 1.5/6.0 MiB (25%)".
  static std::string Format(const char* what, size_t filesDone, size_t totalFiles, uint64_t bytesDone,
                            uint64_t totalBytes);

 private:
  FILE* out_;
  bool enabled_;
  bool drawn_ = false;
  const char* what_;
  uint64_t totalBytes_;
  size_t totalFiles_;
  double lastDraw_ = -1.0;
};
