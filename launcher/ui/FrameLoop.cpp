/*
 * Runs the window's frames until the run ends in play, a close or a told failure. Each frame takes
 * one snapshot of the updater and draws the screen for its status, then lays the open dialog and
 * the close control on top. Requests go back to the updater (repair, retry, stop), and the first
 * frame that sets an end state stops the loop. A failed update becomes a queued dialog whose
 * answer is looked at in this or a later frame, so drawing goes on meanwhile.
 */
#include "FrameLoop.h"

#include "BuildSettings.h"
#include "LauncherProcess.h"
#include "Resources.h"
#include "Screens.h"
#include "Skin.h"
#include "r3dInput.h"
#include "r3dPlatform.h"
#include "r3dRender.h"
#include "r3dWindow.h"

#include <algorithm>
#include <cstdio>

namespace {

// The progress bar: its fill is stretched from x 25 over at most 735 pixels.
constexpr float kBarX = 25, kBarY = 617, kBarWidth = 735, kBarHeight = 9;
// Ctrl+R asks for a repair.
constexpr int kRepairKey = CtrlKey('r');

bool MouseWithin(int left, int top, int right, int bottom) {
  return gMouseX >= left && gMouseX <= right && gMouseY >= top && gMouseY <= bottom;
}

}  // namespace

// Also called by AskDialog for the frames it runs itself, so it relies on nothing of FrameLoop.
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
  // A total of 0 gives an empty bar instead of a division by zero, and done beyond total stops at
  // the full width. With 50 of 200 done the fill is 0.25 * 735 = 183.75 pixels wide.
  double fraction = view.total ? static_cast<double>(view.done) / static_cast<double>(view.total) : 0.0;
  fraction = std::min(fraction, 1.0);
  DrawImage(Skin(RES_IMAGE_PROGRESS), kBarX, kBarY, static_cast<float>(fraction * kBarWidth), kBarHeight,
            0xFFFFFFFF);
  if (r3dHasTaskbarList()) r3dSetTaskbarProgress(r3dAppWindowSystemHandle(), view.done, view.total);
}

void ShowTaskbarProgress() {
  if (r3dHasTaskbarList()) r3dSetTaskbarState(r3dAppWindowSystemHandle(), R3D_TASKBAR_NORMAL);
}

void HideTaskbarProgress() {
  if (r3dHasTaskbarList()) r3dSetTaskbarState(r3dAppWindowSystemHandle(), R3D_TASKBAR_NO_PROGRESS);
}

void DrawCloseControl() {
  // The live area, edges included, is smaller than the 32 by 32 picture drawn at 753, 0.
  if (!MouseWithin(759, 6, 779, 22)) return;
  DrawImage(Skin(RES_IMAGE_CLOSE_HOVER), 753, 0, 32, 32, 0xFFFFFFFF);
  if (gMouseClicked & 1) gQuitRequested = true;
}

std::string UpdateErrorText(const std::string& error) {
  char text[2048];
  // An error too long for the buffer is cut, and the closing advice is lost with it.
  std::snprintf(text, sizeof(text), "There was a problem updating the game\n'%s'\n\nPlease retry later",
                error.c_str());
  return text;
}

FrameLoop::FrameLoop(CUpdater& updater) : updater_(updater) { gCharQueue.Reset(); }

bool FrameLoop::Frame(const std::function<void()>& input) {
  if (end_ != LOOP_Running) return false;
  r3dFrameBegin();
  if (input) input();
  SetFrameOpen(true);
  // One snapshot serves the whole frame, so screen, status line and failure check agree even if
  // the updater moves on meanwhile.
  const CUpdater::Snapshot view = updater_.View();
  NoteScreenBeneath(view.status);
  {
    // Under an open dialog the screens are drawn as always but take nothing.
    ModalInput modal(OpenDialog() != nullptr);
    DrawBackground(view.status);
    if (view.status == CUpdater::STATUS_Login) {
      DrawLoginScreen(ui_, updater_, view);
    } else if (view.status == CUpdater::STATUS_Updating) {
      DrawMainScreen(ui_, updater_, view);
      DrawServerStatus(ui_, view);
      DrawNewsPanel(ui_, view);
      // Ctrl+R asks for a repair; the main screen has no text field, so
      // nothing else takes typed keys here.
      for (int c = 0; gCharQueue.Pop(&c);)
        if (c == kRepairKey) updater_.RequestRepair();
    }
    DrawStatusLine(view);
  }
  // Comes after the modal scope, which has given mouse and keys back for the dialog to take, and
  // before the drawing, so a box posted here can show in this same frame.
  TellFailure(view);
  DrawOpenDialog();
  // The window's own close stays live over a dialog, as Alt+F4 does.
  DrawCloseControl();
  SetFrameOpen(false);
  r3dFrameEnd();
  ActOnFailureAnswer();

  // Checked first: a close wins over a play request and replaces an end that the failure answer
  // has just set.
  if (gQuitRequested) {
    updater_.RequestStop();
    // Whoever waits on a box is let go; the window is going.
    DismissAllDialogs();
    end_ = LOOP_Closed;
  } else if (ui_.playRequested) {
    end_ = LOOP_Play;
  } else if (view.result == CUpdater::RES_Stopped) {
    end_ = LOOP_Closed;
  }
  if (gLauncherEvent.TestSignalled()) r3dRaiseAppWindow();
  return end_ == LOOP_Running;
}

void FrameLoop::TellFailure(const CUpdater::Snapshot& view) {
  // While failure_ is held the same failure is not posted again in each frame.
  if (view.result != CUpdater::RES_Failed || failure_) return;
  DialogContent content;
  content.text = UpdateErrorText(view.error);
  content.caption = "Error";
  content.icon = R3D_MB_ICONERROR;
  switch (updater_.RetryState()) {
    case CUpdater::RETRY_Pending:
      // failure_ stays empty, so the next frame asks again.
      return;  // the failed sequence is still ending, maybe in a box of its own
    case CUpdater::RETRY_Ready:
      content.buttons = {{"Retry", DIALOG_Retry}, {"Quit", DIALOG_Quit}};
      break;
    case CUpdater::RETRY_None:
      content.buttons = {{"OK", DIALOG_Ok}};
      break;
  }
  failure_ = PostDialog(std::move(content));
}

void FrameLoop::ActOnFailureAnswer() {
  if (!failure_ || !failure_->Answered()) return;
  const int answer = failure_->Answer();
  // Let go before the retry, so that a second failure can be told too.
  failure_.reset();
  // A retry the updater refuses ends the loop just as Quit or OK does.
  if (answer == DIALOG_Retry && updater_.Retry()) return;
  end_ = LOOP_FailureTold;
}

EFrameLoopEnd RunFrameLoop(CUpdater& updater) {
  FrameLoop loop(updater);
  while (loop.Frame()) {
  }
  return loop.End();
}
