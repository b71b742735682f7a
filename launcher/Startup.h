// Start-up of the launcher process: the run mode and the checks made before
// anything else runs.
#pragma once

#include "LauncherProcess.h"

// Console mode: "-cmdLine" occurs in the command line.
extern bool gConsoleMode;

// The checks that run before the launcher's window or console exists:
// generate mode, running game, running launcher, working folder, write test,
// pending self-update, run mode. Returns only when the start-up may go on.
void StartupChecks();
