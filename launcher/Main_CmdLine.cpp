// Console mode: the update without login, progress in the console title.
#include "Updater.h"

#include <cstdio>
#include <cstring>

void CUpdater::Main_CmdLine() {
  // Ctrl+C, Ctrl+\, a closed terminal and a polite kill all stop the
  // update the way closing the window does: the archive is saved whole.
  r3dCatchStopSignals();

  Start();
  const bool terminal = r3dStdoutIsTerminal();
  std::string shown;
  for (;;) {
    if (r3dStopSignalReceived()) RequestStop();
    const Snapshot view = View();
    if (view.status == STATUS_Login) SkipLogin();
    if (view.result != RES_Running) break;

    char title[1100];
    std::snprintf(title, sizeof(title), "%s: %.1f%%", view.message.c_str(), view.percent);
    if (terminal) {
      r3dSetConsoleTitle(title);
    } else if (!view.message.empty() && view.message != shown) {
      // A log of the run stays readable: one line per new status text.
      std::printf("%s\n", title);
      std::fflush(stdout);
      shown = view.message;
    }
    // The title is refreshed ten times a second; a new state ends the wait.
    WaitForStateChange(100);
  }

  Stop();
  const Snapshot end = View();
  switch (end.result) {
    case RES_Ok:
      r3dLogWrite("Update ok\n");
      break;
    case RES_Failed:
      r3dLogWrite("Update error\n'%s'\n\nPlease retry later", end.error.c_str());
      break;
    case RES_Stopped:
      break;
    default:
      r3d_assert(0);
  }
  r3dLogWrite("\nPress enter to exit...");
  std::getchar();
}
