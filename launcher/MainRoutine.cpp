#include "MainRoutine.h"

#include "BuildSettings.h"
#include "DownloadLimit.h"
#include "FrameLoop.h"
#include "HWInfo.h"
#include "Main_CmdLine.h"
#include "StartGame.h"
#include "Startup.h"
#include "SteamAPI.h"
#include "Updater.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

void RunMainRoutine() {
  r3dLogWrite("Starting updater, v:%s, cmd:%s\n", gLauncherVersion, gCommandLine);
  auto updater = std::make_unique<CUpdater>();
  // Before the first download: the self-update's is limited too.
  ApplyDownloadLimit();

  int argc = 0;
  ArgList args = SplitKeptCommandLine(&argc);
  const char* loginName = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(args[i], "-steam") == 0) {
      r3dLogWrite("Trying to init steam\n");
      InitSteam();
    }
    if (std::strcmp(args[i], "-login") == 0) loginName = i + 1 < argc ? args[i + 1] : "";
  }

  if (gConsoleMode) {
    if (loginName && !*loginName) {
      r3dLogWrite("-login needs the account's user name\n");
      ReleaseUpdater(std::move(updater));
      return;
    }
    Main_CmdLine(*updater, loginName);
    LogDownloadLimitUse();
    // With a login the console run ends as Play ends the window's run.
    if (loginName && updater->View().result == CUpdater::RES_Ok) StartGame(*updater);
    ReleaseUpdater(std::move(updater));
    return;
  }

  updater->Start();
  ShowTaskbarProgress();
  const EFrameLoopEnd end = RunFrameLoop(*updater);
  updater->Stop();
  HideTaskbarProgress();
  LogDownloadLimitUse();
  switch (updater->View().result) {
    case CUpdater::RES_Ok:
      StartGame(*updater);
      break;
    case CUpdater::RES_Failed:
      // The window has told it already when the player chose Quit there.
      if (end != LOOP_FailureTold) ShowUpdateError(updater->View().error);
      break;
    case CUpdater::RES_Stopped:
      break;
    default:
      r3d_assert(0);
  }
  // A hardware report still under way gets a little time to finish.
  WaitForHWReport(10000);
  // Ends at once: a thread the updater had to give up may still be alive,
  // and the window is never torn down.
  std::fflush(nullptr);
  r3dExitNow(0);
}

void ShowUpdateError(const std::string& error) {
  r3dMessageBox(UpdateErrorText(error).c_str(), "Error", R3D_MB_ICONERROR);
}

void ReleaseUpdater(std::unique_ptr<CUpdater> updater) {
  // Stop gives up a thread that does not end within its time; that thread
  // still reads and writes the updater, so it is left to the process end.
  if (updater->AllThreadsEnded()) return;
  r3dLogWrite("An updater thread still runs; the updater is kept until the process ends\n");
  (void)updater.release();
}
