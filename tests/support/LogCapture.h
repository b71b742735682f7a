// Reads what the code under test writes to the process log, in-process: the
// log is moved into a fresh folder for the capture's lifetime (the current
// directory changes with it, so use it where nothing else relies on the
// current directory at the same time).
#pragma once

#include "TestSupport.h"

#include <string>

namespace mt {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged since the capture began, without the run's header and
  // the "%06d.%03d| " stamps, so messages without a line end of their own run
  // on into the next message as they do in the file.
  std::string Messages() const;
  // The folder the log lives in (also the current directory meanwhile).
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string oldCwd_;
};

}  // namespace mt
