// Shared pieces of the tests: temporary folders, running programs, files.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mt {

// A fresh folder under $TMPDIR, removed with everything in it at the end
// (kept when MORVANE_KEEP_TEMP is set, for looking at a failure).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct ProcResult {
  int exitCode = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  bool timedOut = false;
};

struct ProcOptions {
  std::string cwd;                         // "" = the test's own
  std::string input;                       // written to stdin, then closed
  std::map<std::string, std::string> env;  // added to the environment
  std::chrono::milliseconds timeout{60000};
};

// Runs argv[0] (a path) with argv[1..] and collects its output.
ProcResult Run(const std::vector<std::string>& argv, const ProcOptions& options = {});
// Runs the tool `name` (see ToolPath) with `args`.
ProcResult RunTool(const std::string& name, std::vector<std::string> args, const ProcOptions& options = {});

// Calls `done` until it says true, every `poll`; false once `timeout` has
// passed without (`done` is asked one last time at the end).
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll = std::chrono::milliseconds(10));

// A program running in the background with a pipe to its stdin and its
// stdout/stderr going to files.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const ProcOptions& options = {});
  ~Background();  // kills it if still running
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  // Waits until its stdout holds `text`; false after `timeout`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  void WriteInput(const std::string& text);
  void CloseInput();
  // Waits for the end; -1 after `timeout`.
  int Wait(std::chrono::milliseconds timeout);
  std::string Out() const;
  std::string Err() const;
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int stdinFd_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string outPath_, errPath_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);
// Every file under `root`: path relative to it -> bytes.
std::map<std::string, std::string> ReadTree(const std::string& root);
// Writes each file at `root`/relative path, making folders as needed.
void WriteTree(const std::string& root, const std::map<std::string, std::string>& files);

// One line of a launcher's r3dlog.txt: its "SSSSSS.mmm| " stamp (the
// process's own steady clock) in milliseconds, and the text after it.
struct LogLine {
  long ms = 0;
  std::string text;
};
// The stamped lines of a log file's text (the header and any line without a
// stamp are left out).
std::vector<LogLine> ParseLog(const std::string& log);

// `size` bytes that differ at every offset and do not compress; the same
// for the same seed.
std::string Noise(size_t size, uint32_t seed);

// What the stand-in game recorded (tests/helpers/stand_in_game.cpp): the
// login token it found and its arguments after the program name. False,
// after a test failure, when the record has no token line.
struct GameRecord {
  std::string token;
  std::vector<std::string> args;
};
bool ReadGameRecord(const std::string& path, GameRecord* out);

// Standard Base64 (RFC 4648, padded) decoded; a character outside the
// alphabet is a test failure.
std::string Base64Decode(const std::string& in);

// Paths of the programs under test.
std::string LauncherPath();
std::string HelperPath(const std::string& name);  // tests/helpers/NAME.cpp
std::string ToolPath(const std::string& name);    // "vqpack", "vqtool" or "morvane-accounts"

// Puts the calling process (and its children) into a network namespace of
// its own with loopback up: named events and ports cannot collide with other
// tests or programs. Call before any thread starts.
bool EnterPrivateNetwork();

}  // namespace mt
