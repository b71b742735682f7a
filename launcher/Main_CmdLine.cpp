// Console mode: the update (without login unless a maintainer asks for
// one), progress in the console title.
#include "Main_CmdLine.h"

#include "Updater.h"
#include "r3dPlatform.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The login at the login step: starts it once with the name and a password
// from standard input; false when it failed or could not start.
bool DriveConsoleLogin(CUpdater& updater, const CUpdater::Snapshot& view, const char* loginName) {
  switch (view.loginAnswerCode) {
    case QXLoginHelper::ANS_Unactive: {
      const CUpdater::LoginFields fields = updater.EditLoginFields();
      std::snprintf(fields.username, fields.size, "%s", loginName);
      if (r3dStdoutIsTerminal()) {
        std::printf("Password for %s: ", fields.username);
        std::fflush(stdout);
      }
      if (!r3dReadSecretLine(fields.passwd, fields.size) || !*fields.passwd) {
        r3dLogWrite("Login: no password on standard input\n");
        return false;
      }
      return updater.StartLogin();
    }
    case QXLoginHelper::ANS_Processing:
    case QXLoginHelper::ANS_Ok:
      return true;
    default:
      // The login thread may still sit in its message box; its text is set.
      if (view.loginRunning) return true;
      r3dLogWrite("Login failed: %s\n", view.loginMessage);
      return false;
  }
}

}  // namespace

void Main_CmdLine(CUpdater& updater, const char* loginName) {
  // Ctrl+C, Ctrl+\, a closed terminal and a polite kill all stop the
  // update the way closing the window does: the archive is saved whole.
  r3dCatchStopSignals();

  updater.Start();
  const bool terminal = r3dStdoutIsTerminal();
  std::string shown;
  for (;;) {
    if (r3dStopSignalReceived()) updater.RequestStop();
    const CUpdater::Snapshot view = updater.View();
    if (view.status == CUpdater::STATUS_Login) {
      if (!loginName) {
        updater.SkipLogin();
      } else if (!DriveConsoleLogin(updater, view, loginName)) {
        // The view was taken before this stop: another pass on it would
        // drive the login again, read standard input again and stop twice.
        updater.RequestStop();
        break;
      }
    }
    if (view.result != CUpdater::RES_Running) break;

    char title[1100];
    std::snprintf(title, sizeof(title), "%s: %.1f%%", view.message.c_str(), view.percent);
    // The console's title (none where there is no console or terminal).
    r3dSetConsoleTitle(title);
    if (!terminal && !view.message.empty() && view.message != shown) {
      // A log of the run stays readable: one line per new status text.
      std::printf("%s\n", title);
      std::fflush(stdout);
      shown = view.message;
    }
    // The title is refreshed ten times a second; a new state ends the wait.
    updater.WaitForStateChange(100);
  }

  updater.Stop();
  const CUpdater::Snapshot end = updater.View();
  switch (end.result) {
    case CUpdater::RES_Ok:
      r3dLogWrite("Update ok\n");
      break;
    case CUpdater::RES_Failed:
      r3dLogWrite("Update error\n'%s'\n\nPlease retry later", end.error.c_str());
      break;
    case CUpdater::RES_Stopped:
      break;
    default:
      r3d_assert(0);
  }
  if (loginName) return;  // the game starts now, as after Play
  r3dLogWrite("\nPress enter to exit...");
  std::getchar();
}
