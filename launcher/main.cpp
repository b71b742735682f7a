// The process entry of morvane-launcher.
#include "MainRoutine.h"
#include "Startup.h"
#include "r3d.h"
#include "r3dPlatform.h"

#include <cstdio>

int main(int argc, char** argv) {
  // A closed console or a dropped connection must not end the process.
  r3dIgnoreBrokenPipe();
  KeepCommandLine(argc, argv);

  StartupChecks();

  if (!gConsoleMode) {
    std::fprintf(stderr,
                 "morvane-launcher: the windowed launcher is not part of this build yet; "
                 "run it with -cmdLine for console mode\n");
    r3dExitNow(2);
  }
  gLogToConsole = true;
  RunMainRoutine();

  // Ends at once, without tearing objects down: a thread the updater had to
  // give up may still be alive.
  std::fflush(nullptr);
  r3dExitNow(0);
}
