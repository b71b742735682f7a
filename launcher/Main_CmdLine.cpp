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
  char shown[1024] = "";
  for (;;) {
    if (status_ == STATUS_Login) {
      status_ = STATUS_Updating;
      evUpdating_.Set();
    }
    if (r3dStopSignalReceived()) RequestStop();
    if (result_ != RES_Running) break;

    char msg[1024], title[1100];
    updMsg1_.Get(msg, sizeof(msg));
    std::snprintf(title, sizeof(title), "%s: %.1f%%", msg, progress_.Percent());
    if (terminal) {
      r3dSetConsoleTitle(title);
    } else if (msg[0] && std::strcmp(msg, shown) != 0) {
      // A log of the run stays readable: one line per new status text.
      std::printf("%s\n", title);
      std::fflush(stdout);
      std::memcpy(shown, msg, sizeof(shown));
    }
    // The title is refreshed ten times a second; a new state ends the wait.
    evStateChanged_.Wait(100);
  }

  Stop();
  switch (result_.load()) {
    case RES_Ok:
      r3dLogWrite("Update ok\n");
      break;
    case RES_Failed:
      r3dLogWrite("Update error\n'%s'\n\nPlease retry later", updErr1_.Get().c_str());
      break;
    case RES_Stopped:
      break;
    default:
      r3d_assert(0);
  }
  r3dLogWrite("\nPress enter to exit...");
  std::getchar();
}
