// The window's frame loop and what every frame draws around the screens:
// the background of the updater's step, the status line (status text,
// version line, progress bar) and the close control.
//
// Window thread only. The updater is read through View() once per frame.
#pragma once

#include "Updater.h"

// Set when the player pressed Play and the installed build is still the
// published one; the loop then ends and the game starts. Never cleared.
extern bool gPlayRequested;

// Frames until the window is closed (the updater is asked to stop), Play is
// pressed, or the update fails. Returns with the updater still running.
void RunFrameLoop(CUpdater& updater);

// The parts of one frame, for the loop and for tests that draw a frame.
void DrawBackground(CUpdater::EStatus status);
void DrawStatusLine(const CUpdater::Snapshot& view);
// The close control's highlight while the mouse is over it; a click on it
// asks the window to close (gQuitRequested).
void DrawCloseControl();
