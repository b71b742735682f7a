// Start-up checks and the command line.
#include "Startup.h"

#include "BuildSettings.h"
#include "GenerateUpdaterXML.h"
#include "SelfUpdateEXE.h"
#include "r3d.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

char gCommandLine[kCommandLineSize];
bool gConsoleMode = false;
r3dNamedEvent gLauncherEvent;
r3dFileLock gFolderLock;

namespace {

bool NeedsQuotes(const char* arg) {
  return arg[0] == '\0' || std::strpbrk(arg, " \t\r\n") != nullptr;
}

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
  JoinCommandLine(argc, argv, gCommandLine, sizeof(gCommandLine));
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

void StartupChecks() {
  // The application icon is the window layer's business on Linux.

  if (std::strstr(gCommandLine, "-generate")) {
    GenerateUpdaterXML();
    std::fflush(nullptr);
    _exit(0);
  }

  if (r3dNamedEvent::Exists(kGameEventName)) {
    r3dMessageBox("Game is already running", "Warning", R3D_MB_ICONWARNING);
    _exit(0);
  }

  // One writer per install folder. The event reaches only launchers of this
  // network namespace; two launchers in two sandboxes sharing the folder
  // meet at the lock. A folder where the lock cannot even be made is left
  // to the write test below.
  char lockPath[sizeof(gArchiveBaseName) + 8];
  std::snprintf(lockPath, sizeof(lockPath), "%s.lock", gArchiveBaseName);
  if (gFolderLock.Take(lockPath) == r3dFileLock::LOCK_BUSY) {
    r3dDebugOutput("Updater is already running");
    r3dNamedEvent::Signal(kLauncherEventName);
    _exit(0);
  }

  // Create fails as well when another launcher took the name between the
  // test and the creation: that launcher counts as the running one.
  if (r3dNamedEvent::Exists(kLauncherEventName) || !gLauncherEvent.Create(kLauncherEventName)) {
    r3dDebugOutput("Updater is already running");
    r3dNamedEvent::Signal(kLauncherEventName);
    _exit(0);
  }

  char exePath[4096], exeFolder[4096], curDir[4096];
  if (r3dGetExecutablePath(exePath, sizeof(exePath)) && r3dGetCurrentDir(curDir, sizeof(curDir))) {
    std::snprintf(exeFolder, sizeof(exeFolder), "%s", exePath);
    if (char* slash = std::strrchr(exeFolder, '/')) *slash = '\0';
    if (strcasecmp(exeFolder, curDir) != 0) {
      char text[1024];
      std::snprintf(text, sizeof(text),
                    "Updater current directory (%s) is different from working directory (%s)",
                    curDir, exeFolder);
      r3dMessageBox(text, "Warning", R3D_MB_ICONWARNING);
    }
  }

  const int probe = r3dCreateFile("test.bin", O_WRONLY, 0644);
  if (probe < 0) {
    r3dMessageBox("Updater must be run from administrator", "UAC problem", R3D_MB_ICONINFORMATION);
    _exit(0);
  }
  close(probe);
  std::remove("test.bin");

  FinishSelfUpdate();

  // No taskbar progress object on Linux.
  if (std::strstr(gCommandLine, "-cmdLine")) gConsoleMode = true;
}
