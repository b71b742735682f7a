// The launcher's window set-up: the start-up window becomes the launcher's
// borderless window with its renderer, fonts, title and skin, and is shown.
#pragma once

// The title: "Morvane Launcher <version> (<build date and time>)".
void FormatWindowTitle(char* out, unsigned size, const char* version, const char* built);
// Runs once on the window thread, after r3dCreateAppWindow. A renderer that
// cannot start ends the process after its "Apologies" box.
void SetupLauncherWindow();
