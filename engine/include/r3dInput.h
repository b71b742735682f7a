// Process-wide input state of the application window.
//
// Thread safety: gQuitRequested is set by the window thread (window closed,
// close control) and read by long-running work on any thread, which ends
// early when it is set.
#pragma once

#include <atomic>

extern std::atomic<bool> gQuitRequested;
