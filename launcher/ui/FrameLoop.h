// The window's frame loop and what every frame draws around the screens:
// the background of the updater's step, the status line (status text,
// version line, progress bar), the close control and the open dialog.
//
// Window thread only. The updater is read through View() once per frame.
#pragma once

#include "Dialog.h"
#include "UiContext.h"
#include "Updater.h"

#include <functional>
#include <memory>
#include <string>

// How the frame loop ended.
enum EFrameLoopEnd {
  LOOP_Running,      // not yet
  LOOP_Closed,       // the window was closed (the updater is asked to stop)
  LOOP_Play,         // Play was pressed and the build is current
  LOOP_FailureTold,  // the update failed, the player saw why and chose Quit
};

// The loop, frame by frame: it owns the run's UiContext and hands it to the
// screens. A failed update is told in a dialog that offers Retry (the main
// sequence runs again in this window) and Quit, or OK alone when there is
// nothing to run again.
class FrameLoop {
 public:
  explicit FrameLoop(CUpdater& updater);
  // One frame. `input`, when given, runs right after the window's events
  // were handled, before anything is drawn (tests put their input there).
  // False once the loop has ended.
  bool Frame(const std::function<void()>& input = {});
  EFrameLoopEnd End() const { return end_; }
  UiContext& Ui() { return ui_; }
  // The failed update's dialog while it is open, else null.
  const Dialog* FailureDialog() const { return failure_.get(); }

 private:
  // Asks what to do about a failed update, once the failure is whole.
  void TellFailure(const CUpdater::Snapshot& view);
  void ActOnFailureAnswer();

  CUpdater& updater_;
  UiContext ui_;
  EFrameLoopEnd end_ = LOOP_Running;
  std::shared_ptr<Dialog> failure_;
};

// Frames until the loop ends; returns with the updater still running.
EFrameLoopEnd RunFrameLoop(CUpdater& updater);

// The taskbar button's progress, where there is a taskbar list: shown from
// the updater's start (the status line sets its value each frame), taken
// away once the updater has stopped.
void ShowTaskbarProgress();
void HideTaskbarProgress();

// The text that tells the player a failed update's `error`.
std::string UpdateErrorText(const std::string& error);

// The parts of one frame, for the loop and for tests that draw a frame.
void DrawBackground(CUpdater::EStatus status);
void DrawStatusLine(const CUpdater::Snapshot& view);
// The close control's highlight while the mouse is over it; a click on it
// asks the window to close (gQuitRequested).
void DrawCloseControl();
