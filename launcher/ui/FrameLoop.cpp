#include "FrameLoop.h"

#include "BuildSettings.h"
#include "LauncherProcess.h"
#include "Resources.h"
#include "Screens.h"
#include "Skin.h"
#include "r3dInput.h"
#include "r3dRender.h"
#include "r3dWindow.h"

#include <algorithm>

namespace {

// The progress bar: its fill is stretched from x 25 over at most 735 pixels.
constexpr float kBarX = 25, kBarY = 617, kBarWidth = 735, kBarHeight = 9;
// Ctrl+R asks for a repair.
constexpr int kRepairKey = CtrlKey('r');

bool MouseWithin(int left, int top, int right, int bottom) {
  return gMouseX >= left && gMouseX <= right && gMouseY >= top && gMouseY <= bottom;
}

}  // namespace

void DrawBackground(CUpdater::EStatus status) {
  int image = RES_IMAGE_BG_SPLASH;
  switch (status) {
    case CUpdater::STATUS_Checking:
      image = RES_IMAGE_BG_SPLASH;
      break;
    case CUpdater::STATUS_Login:
      image = RES_IMAGE_BG_LOGIN;
      break;
    case CUpdater::STATUS_Updating:
      image = RES_IMAGE_BG_MAIN;
      break;
    default:
      r3d_assert(0);
  }
  DrawImage(Skin(image), 0, 0, R3D_WINDOW_WIDTH, R3D_WINDOW_HEIGHT, 0xFFFFFFFF);
}

void DrawStatusLine(const CUpdater::Snapshot& view) {
  gFontText->PrintText(20, 591, 0xFFE2E2E2, "%s", view.message.c_str());
  gFontSmall->PrintText(9, 632, 0xFFAAAAAA, "Morvane Launcher v%s%s", gLauncherVersion, "");
  double fraction = view.total ? static_cast<double>(view.done) / static_cast<double>(view.total) : 0.0;
  fraction = std::min(fraction, 1.0);
  DrawImage(Skin(RES_IMAGE_PROGRESS), kBarX, kBarY, static_cast<float>(fraction * kBarWidth), kBarHeight,
            0xFFFFFFFF);
}

void DrawCloseControl() {
  if (!MouseWithin(759, 6, 779, 22)) return;
  DrawImage(Skin(RES_IMAGE_CLOSE_HOVER), 753, 0, 32, 32, 0xFFFFFFFF);
  if (gMouseClicked & 1) gQuitRequested = true;
}

void RunFrameLoop(CUpdater& updater) {
  UiContext ui;
  gCharQueue.Reset();
  for (;;) {
    r3dFrameBegin();
    const CUpdater::Snapshot view = updater.View();
    DrawBackground(view.status);
    if (view.status == CUpdater::STATUS_Login) {
      DrawLoginScreen(ui, updater, view);
    } else if (view.status == CUpdater::STATUS_Updating) {
      DrawMainScreen(ui, updater, view);
      DrawServerStatus(ui, view);
      DrawNewsPanel(ui, view);
      // Ctrl+R asks for a repair; the main screen has no text field, so
      // nothing else takes typed keys here.
      for (int c = 0; gCharQueue.Pop(&c);)
        if (c == kRepairKey) updater.RequestRepair();
    }
    DrawStatusLine(view);
    DrawCloseControl();
    r3dFrameEnd();

    if (gQuitRequested) {
      updater.RequestStop();
      break;
    }
    if (gLauncherEvent.TestSignalled()) r3dRaiseAppWindow();
    if (ui.playRequested) break;
    if (view.result != CUpdater::RES_Running && view.result != CUpdater::RES_Ok) break;
  }
}
