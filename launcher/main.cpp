// The process entry of morvane-launcher.
#include "BuildSettings.h"
#include "LauncherWindow.h"
#include "MainRoutine.h"
#include "Startup.h"
#include "r3d.h"
#include "r3dCrashReport.h"
#include "r3dPlatform.h"
#include "r3dWindow.h"

#include <cstdio>

namespace {

int RunLauncher(int argc, char** argv) {
  // A closed console or a dropped connection must not end the process.
  r3dIgnoreBrokenPipe();
  KeepCommandLine(argc, argv);

  StartupChecks();

  if (gConsoleMode) {
    gLogToConsole = true;
  } else {
    // The window is made hidden, then becomes the launcher's window.
    if (!r3dCreateAppWindow()) r3dExitNow(0);
    SetupLauncherWindow();
  }
  RunMainRoutine();

  // Ends at once, without tearing objects down: a thread the updater had to
  // give up may still be alive.
  std::fflush(nullptr);
  r3dExitNow(0);
}

}  // namespace

int main(int argc, char** argv) {
  r3dCrashReportSettings crash;
  crash.userFolder = gUserFolder;
  crash.supportEmail = gSupportEmail;
  crash.prepareMessageBoxes = r3dUseStandaloneMessageBoxes;
  return r3dRunWithCrashReporter(argc, argv, crash, RunLauncher);
}
