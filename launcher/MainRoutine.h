// The launcher's main routine: creates the updater, initialises Steam when
// asked to, and runs the console loop or the window's frame loop.
#pragma once

// Console mode returns after the user pressed Enter.
void RunMainRoutine();
