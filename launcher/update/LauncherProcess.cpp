// The kept command line and the single-instance holders.
#include "LauncherProcess.h"

#include "r3d.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

char gCommandLine[kCommandLineSize];
r3dNamedEvent gLauncherEvent;
r3dFileLock gFolderLock;

namespace {

bool NeedsQuotes(const char* arg) { return arg[0] == '\0' || std::strpbrk(arg, " \t\r\n") != nullptr; }

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void JoinCommandLine(int argc, char** argv, char* out, size_t size) {
  if (size == 0) return;
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < size) out[n++] = c;
  };
  for (int i = 1; i < argc; ++i) {
    if (i > 1) put(' ');
    bool quote = NeedsQuotes(argv[i]);
    if (quote) put('"');
    for (const char* p = argv[i]; *p; ++p) put(*p);
    if (quote) put('"');
  }
  out[n] = '\0';
}

void KeepCommandLine(int argc, char** argv) {
  // Where the system hands the process its line (Windows), that line is the
  // one kept, as it came: argv is the C runtime's reading of it, in the
  // system's code page.
  std::string line;
  if (r3dProcessCommandLine(&line)) {
    // Cut at a character's start: a line cut inside one is no UTF-8, and
    // Windows would not take it for a program's command line.
    size_t n = std::min(line.size(), sizeof(gCommandLine) - 1);
    while (n < line.size() && n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) --n;
    std::memcpy(gCommandLine, line.data(), n);
    gCommandLine[n] = '\0';
    return;
  }
  JoinCommandLine(argc, argv, gCommandLine, sizeof(gCommandLine));
}

int SpawnWithCommandLine(const char* path, const char* commandLine) {
  int count = 0;
  ArgList args(SplitCommandLine(commandLine, &count));
  const std::vector<std::string> argv(args.get(), args.get() + count);
  return r3dSpawnCommandLine(path, commandLine, argv);
}

char** SplitCommandLine(const char* commandLine, int* count) {
  const size_t len = std::strlen(commandLine);
  // Every argument needs at least one character of the line (a separator,
  // a quote or itself) besides its own, so (len + 2) / 2 + 1 pointers and
  // len + (len + 2) / 2 + 1 characters always suffice.
  const size_t maxArgs = (len + 2) / 2 + 1;
  const size_t charRoom = len + (len + 2) / 2 + 1;
  char* block = static_cast<char*>(std::malloc(maxArgs * sizeof(char*) + charRoom));
  if (!block) r3dFatal("out of memory splitting the command line\n");
  char** args = reinterpret_cast<char**>(block);
  char* chars = block + maxArgs * sizeof(char*);

  int n = 0;
  bool open = false, quoted = false;
  auto openArg = [&] {
    if (!open) {
      args[n++] = chars;
      open = true;
    }
  };
  for (const char* p = commandLine; *p; ++p) {
    char c = *p;
    if (quoted) {
      if (c == '"')
        quoted = false;
      else
        *chars++ = c;
    } else if (IsSeparator(c)) {
      if (open) {
        *chars++ = '\0';
        open = false;
      }
    } else if (c == '"') {
      openArg();
      quoted = true;
    } else {
      openArg();
      *chars++ = c;
    }
  }
  if (open) *chars++ = '\0';
  r3d_assert(static_cast<size_t>(n) < maxArgs);
  args[n] = nullptr;
  if (count) *count = n;
  return args;
}

void FreeDeleter::operator()(char** p) const { std::free(p); }

ArgList SplitKeptCommandLine(int* count) { return ArgList(SplitCommandLine(gCommandLine, count)); }
