// Starting other programs, always with an argument vector and never through
// a shell, so no outside text can change what runs.
#include "r3dPlatform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>

extern char** environ;

namespace {
int Spawn(const char* path, const std::vector<std::string>& args, bool searchPath) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = searchPath ? posix_spawnp(&pid, path, nullptr, nullptr, argv.data(), environ)
                      : posix_spawn(&pid, path, nullptr, nullptr, argv.data(), environ);
  return rc;
}
}  // namespace

int r3dSpawnProcess(const char* path, const std::vector<std::string>& args) {
  return Spawn(path, args, false);
}

// A Linux program receives an argument vector, never a line.
int r3dSpawnCommandLine(const char* path, const char*, const std::vector<std::string>& args) {
  return Spawn(path, args, false);
}

bool r3dProcessCommandLine(std::string*) { return false; }

int r3dOpenWithDesktop(const char* target) { return Spawn("xdg-open", {target}, true); }
