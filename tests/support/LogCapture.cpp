#include "LogCapture.h"

#include "r3d.h"

#include <unistd.h>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace mt {

LogCapture::LogCapture() {
  char cwd[4096];
  if (!getcwd(cwd, sizeof(cwd))) throw std::runtime_error("getcwd failed");
  oldCwd_ = cwd;
  if (chdir(dir_.path().c_str()) != 0) throw std::runtime_error("chdir failed");
  // The next line opens "r3dlog.txt" afresh in the new folder.
  r3dCloseLogFile();
}

LogCapture::~LogCapture() {
  r3dCloseLogFile();
  if (chdir(oldCwd_.c_str()) != 0) std::abort();
}

std::string LogCapture::Messages() const {
  // The header of a run is there when this capture made the first line.
  static const std::regex header("^--- Log started at [^\n]*\n\n");
  static const std::regex stamp(R"(\d{6}\.\d{3}\| )");
  std::string text = std::regex_replace(ReadFile(dir_ / "r3dlog.txt"), header, "");
  return std::regex_replace(text, stamp, "");
}

}  // namespace mt
