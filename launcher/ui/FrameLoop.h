// The window's frame loop and what every frame draws around the screens:
// the background of the updater's step, the status line (status text,
// version line, progress bar) and the close control.
//
// Window thread only. The updater is read through View() once per frame.
#pragma once

#include "Updater.h"

// Frames until the window is closed (the updater is asked to stop), Play is
// pressed, or the update fails. Returns with the updater still running. The
// loop owns the run's UiContext and hands it to the screens.
void RunFrameLoop(CUpdater& updater);

// The parts of one frame, for the loop and for tests that draw a frame.
void DrawBackground(CUpdater::EStatus status);
void DrawStatusLine(const CUpdater::Snapshot& view);
// The close control's highlight while the mouse is over it; a click on it
// asks the window to close (gQuitRequested).
void DrawCloseControl();
