// The launcher's main routine: creates the updater, initialises Steam when
// asked to, and runs the console loop or the window's frame loop.
#pragma once

// Console mode returns after the user pressed Enter; the windowed run ends
// the process.
void RunMainRoutine();

#include <memory>
#include <string>
// The "Error" box after a failed update, with the failure text.
void ShowUpdateError(const std::string& error);

class CUpdater;
// Ends the routine's ownership of a stopped updater: deletes it when every
// updater thread has ended, else leaves it alive for the process end (a
// thread Stop gave up may still use it).
void ReleaseUpdater(std::unique_ptr<CUpdater> updater);
