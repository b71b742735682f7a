// The process entry of morvane-launcher.
#include "MainRoutine.h"
#include "Startup.h"
#include "r3d.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  // A closed console or a dropped connection must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  KeepCommandLine(argc, argv);

  StartupChecks();

  if (!gConsoleMode) {
    std::fprintf(stderr,
                 "morvane-launcher: the windowed launcher is not part of this build yet; "
                 "run it with -cmdLine for console mode\n");
    _exit(2);
  }
  gLogToConsole = true;
  RunMainRoutine();

  // Ends at once, without tearing objects down: a thread the updater had to
  // give up may still be alive.
  std::fflush(nullptr);
  _exit(0);
}
