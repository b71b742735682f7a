#include "MainRoutine.h"

#include "BuildSettings.h"
#include "Startup.h"
#include "Updater.h"

#include <cstring>

void RunMainRoutine() {
  r3dLogWrite("Starting updater, v:%s, cmd:%s\n", gLauncherVersion, gCommandLine);
  auto* updater = new CUpdater;  // owned by the routine until the process ends

  int argc = 0;
  ArgList args = SplitKeptCommandLine(&argc);
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(args[i], "-steam") == 0) {
      // The Steam client library is loaded by the Steam integration, which
      // is not part of this build yet.
      r3dLogWrite("Trying to init steam\n");
    }
  }

  if (gConsoleMode) {
    updater->Main_CmdLine();
    ReleaseUpdater(updater);
    return;
  }
}

void ReleaseUpdater(CUpdater* updater) {
  // Stop gives up a thread that does not end within its time; that thread
  // still reads and writes the updater, so it is left to the process end.
  if (updater->AllThreadsEnded())
    delete updater;
  else
    r3dLogWrite("An updater thread still runs; the updater is kept until the process ends\n");
}
