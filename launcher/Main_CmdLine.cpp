// Console mode: the update (without login unless a maintainer asks for
// one), progress in the console title.
#include "Updater.h"

#include <cstdio>
#include <cstring>

bool CUpdater::DriveConsoleLogin(const char* loginName) {
  switch (loginHelper_.loginAnswerCode.load()) {
    case QXLoginHelper::ANS_Unactive: {
      std::snprintf(loginHelper_.username, sizeof(loginHelper_.username), "%s", loginName);
      if (r3dStdoutIsTerminal()) {
        std::printf("Password for %s: ", loginHelper_.username);
        std::fflush(stdout);
      }
      if (!r3dReadSecretLine(loginHelper_.passwd, sizeof(loginHelper_.passwd)) || !*loginHelper_.passwd) {
        r3dLogWrite("Login: no password on standard input\n");
        return false;
      }
      return StartLogin();
    }
    case QXLoginHelper::ANS_Processing:
    case QXLoginHelper::ANS_Ok:
      return true;
    default:
      // The login thread may still sit in its message box; its text is set.
      if (!login_.HasEnded()) return true;
      r3dLogWrite("Login failed: %s\n", login_.Message());
      return false;
  }
}

void CUpdater::Main_CmdLine(const char* loginName) {
  // Ctrl+C, Ctrl+\, a closed terminal and a polite kill all stop the
  // update the way closing the window does: the archive is saved whole.
  r3dCatchStopSignals();

  Start();
  const bool terminal = r3dStdoutIsTerminal();
  std::string shown;
  for (;;) {
    if (r3dStopSignalReceived()) RequestStop();
    const Snapshot view = View();
    if (view.status == STATUS_Login) {
      if (!loginName) {
        SkipLogin();
      } else if (!DriveConsoleLogin(loginName)) {
        // The view was taken before this stop: another pass on it would
        // drive the login again, read standard input again and stop twice.
        RequestStop();
        break;
      }
    }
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
  if (loginName) return;  // the game starts now, as after Play
  r3dLogWrite("\nPress enter to exit...");
  std::getchar();
}
