// The application window and its input, over SDL.
//
// The window is made hidden at start-up (r3dCreateAppWindow), turned into
// the launcher's borderless 785 x 650 window by the launcher's set-up
// (r3dMakeLauncherWindow, r3dSetAppWindowTitle, r3dShowAppWindow) and from
// then on fed once per frame by r3dPumpMessages, which fills the input state
// of r3dInput.h: cursor, clicks (counted on release, never after a drag),
// the drag strip along the top edge, typed characters, close requests.
//
// Thread safety: every call here belongs to the window thread (the thread
// that created the window), except r3dMessageBox's presenter, which SDL
// shows from whichever thread asks.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

constexpr int R3D_WINDOW_WIDTH = 785;
constexpr int R3D_WINDOW_HEIGHT = 650;
// A press above this line and left of R3D_DRAG_STRIP_RIGHT moves the window;
// the strip stops short of the close control in the top-right corner.
constexpr int R3D_DRAG_STRIP_BOTTOM = 20;
constexpr int R3D_DRAG_STRIP_RIGHT = 747;

// True on the thread that created the window (the window thread). Renderer,
// fonts and images assert it.
bool r3dIsMainThread();

// Starts SDL's video and makes the hidden start-up window (300 x 300, centred
// on the display). False, after the "Window Creation Failed" box, when SDL
// cannot make a window.
bool r3dCreateAppWindow();
bool r3dAppWindowExists();

// Turns the start-up window into the launcher's window: no frame, fixed
// size 785 x 650, centred on its display, the icon decoded from PNG bytes
// (none when they do not decode). From here on message boxes are SDL's and a
// fatal error hides the window first.
void r3dMakeLauncherWindow(const void* iconPng, size_t iconSize);
void r3dSetAppWindowTitle(const char* title);
std::string r3dGetAppWindowTitle();
void r3dShowAppWindow();
// The system's own handle of the window, for the platform layer's calls
// that take one (the taskbar progress): the HWND on Windows. Null before the
// window exists and where SDL's window has no such handle (X11, the dummy
// driver): those calls then do nothing.
void* r3dAppWindowSystemHandle();
// Brings the window to the front (a second launcher asked for it).
void r3dRaiseAppWindow();
// Message boxes for a process that has no window (the crash helper): SDL's
// when a display can be reached, the headless line otherwise.
void r3dUseStandaloneMessageBoxes();
// The system's own message box (SDL's), for whoever shows boxes in the
// window and must fall back: false when it cannot be shown (no window, no
// display), as a presenter's.
bool r3dShowSystemMessageBox(const char* text, const char* caption, unsigned flags, int* button);
// A fatal error has hidden the window (or would have, off the window
// thread): what is drawn in it is no longer to be trusted.
bool r3dAppWindowHiddenForFatal();
// The window's position on the screen and its size.
void r3dGetAppWindowRect(int* x, int* y, int* w, int* h);

// What the system offers for drawing, read before the renderer is made:
// the primary display's size (0 x 0 when unknown) and the kinds of render
// driver there are. Needs r3dCreateAppWindow first.
struct r3dDisplayFacts {
  int width = 0;
  int height = 0;
  bool anyDriver = false;
  bool hardwareDriver = false;        // an accelerated driver
  bool hardwareTargetDriver = false;  // an accelerated one that draws into textures
  bool targetDriver = false;          // any that draws into textures
};
r3dDisplayFacts r3dQueryDisplayFacts();

// Handles every event that is waiting, then returns; never waits.
void r3dPumpMessages();

// Key and clipboard queries of the edit boxes.
bool r3dAppWindowHasFocus();
// `letter` is 'a'..'z'.
bool r3dIsLetterKeyDown(char letter);
bool r3dIsCtrlDown();
// Hands the clipboard's text to `take` and, once it returns, wipes SDL's
// copy before freeing it: what is pasted may be a password, and `take` puts
// it where it belongs without keeping another copy. False (`take` not
// called) when there is no text.
bool r3dTakeClipboardText(const std::function<void(std::string_view text)>& take);
// Half period of the caret blink. The desktop's blink time is not known to
// SDL; this is the usual default of desktops.
double r3dCaretBlinkSeconds();
