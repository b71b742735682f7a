// Start-up checks.
#include "Startup.h"

#include "BuildSettings.h"
#include "GenerateUpdaterXML.h"
#include "SelfUpdateEXE.h"
#include "r3d.h"
#include "r3dPlatform.h"

#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool gConsoleMode = false;

namespace {

// Without the lock another launcher may be writing the folder unseen (one in
// another sandbox): going on could damage the archive both work on. So the
// run ends here and writes nothing, not even its log, which would cut that
// launcher's log short.
[[noreturn]] void EndWithoutTheFolderLock(const char* lockPath, int error) {
  char folder[4096] = "";
  if (!r3dGetCurrentDir(folder, sizeof(folder))) std::snprintf(folder, sizeof(folder), ".");
  char text[4096 + 512];
  std::snprintf(text, sizeof(text),
                "Can not lock the install folder\n%s\n(%s: %s)\n\nNothing was changed. Another "
                "launcher may be using the folder; please check it and retry.",
                folder, lockPath, std::strerror(error));
  r3dSetLogPath("");
  r3dMessageBox(text, "Error", R3D_MB_ICONERROR);
  r3dExitNow(0);
}

}  // namespace

void StartupChecks() {
  // The application icon is the window layer's business on Linux.

  if (std::strstr(gCommandLine, "-generate")) {
    GenerateUpdaterXML();
    std::fflush(nullptr);
    r3dExitNow(0);
  }

  if (r3dNamedEvent::Exists(kGameEventName)) {
    r3dMessageBox("Game is already running", "Warning", R3D_MB_ICONWARNING);
    r3dExitNow(0);
  }

  // One writer per install folder. The event reaches only launchers of this
  // network namespace; two launchers in two sandboxes sharing the folder
  // meet at the lock.
  char lockPath[sizeof(gArchiveBaseName) + 8];
  std::snprintf(lockPath, sizeof(lockPath), "%s.lock", gArchiveBaseName);
  switch (gFolderLock.Take(lockPath)) {
    case r3dFileLock::LOCK_TAKEN:
      break;
    case r3dFileLock::LOCK_BUSY:
      r3dDebugOutput("Updater is already running");
      r3dNamedEvent::Signal(kLauncherEventName);
      r3dExitNow(0);
    case r3dFileLock::LOCK_FAILED:
      EndWithoutTheFolderLock(lockPath, gFolderLock.Error());
  }

  // Create fails as well when another launcher took the name between the
  // test and the creation: that launcher counts as the running one.
  if (r3dNamedEvent::Exists(kLauncherEventName) || !gLauncherEvent.Create(kLauncherEventName)) {
    r3dDebugOutput("Updater is already running");
    r3dNamedEvent::Signal(kLauncherEventName);
    r3dExitNow(0);
  }

  char exePath[4096], exeFolder[4096], curDir[4096];
  if (r3dGetExecutablePath(exePath, sizeof(exePath)) && r3dGetCurrentDir(curDir, sizeof(curDir))) {
    std::snprintf(exeFolder, sizeof(exeFolder), "%s", exePath);
    if (char* slash = std::strrchr(exeFolder, '/')) *slash = '\0';
    if (strcasecmp(exeFolder, curDir) != 0) {
      char text[1024];
      std::snprintf(text, sizeof(text),
                    "Updater current directory (%s) is different from working directory (%s)", curDir,
                    exeFolder);
      r3dMessageBox(text, "Warning", R3D_MB_ICONWARNING);
    }
  }

  if (!r3dWriteFile("test.bin", "", 0, 0644, R3D_WRITE_FRESH)) {
    r3dMessageBox("Updater must be run from administrator", "UAC problem", R3D_MB_ICONINFORMATION);
    r3dExitNow(0);
  }
  r3dRemoveFile("test.bin");

  FinishSelfUpdate();

  // Without the object there is simply no taskbar progress. Console mode
  // makes it as well and never uses it: it has no window.
  r3dCreateTaskbarList();
  if (std::strstr(gCommandLine, "-cmdLine")) gConsoleMode = true;
  // Console mode makes no window: its console is set up here, before the
  // main routine's first line, which it must show.
  if (gConsoleMode && r3dOpenConsole()) gLogToConsole = true;
}
