// Console mode: the update driven from the terminal through the updater's
// public face, as the window's frame loop drives it on screen.
#pragma once

class CUpdater;

// Runs the update with the status in the console title until it has an
// outcome, prints it and waits for Enter.
// With `loginName` (the maintainer switch "-login NAME"), the login step is
// not left out: that account logs in with a password read from standard
// input, and the run ends without waiting for Enter, as Play would end it;
// the caller starts the game when the outcome is RES_Ok. A failed login is
// logged and stops the run.
void Main_CmdLine(CUpdater& updater, const char* loginName = nullptr);
