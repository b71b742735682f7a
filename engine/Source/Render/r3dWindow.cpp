// The application window over SDL, and the translation of SDL's events into
// the input state the widgets read.
#include "r3dWindow.h"

#include "RenderInternal.h"
#include "r3d.h"
#include "r3dCrashReport.h"
#include "r3dInput.h"
#include "r3dPlatform.h"
#include "r3dRender.h"

#include <SDL_image.h>
#include <SDL_syswm.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

SDL_Window* gAppWindow = nullptr;
std::thread::id gMainThreadID;
// The launcher's set-up has run: close requests no longer log the engine's
// generic lines.
bool gLauncherWindow = false;
bool gShown = false;
int gCentreX = 0;  // where the launcher's window is shown first
int gCentreY = 0;

bool gWindowDrag = false;
int gDragGrabX = 0;  // cursor relative to the window's top-left corner
int gDragGrabY = 0;

bool ShowMessageBox(const char* text, const char* caption, unsigned flags, int* button) {
  Uint32 kind = SDL_MESSAGEBOX_INFORMATION;
  if ((flags & 0x70) == R3D_MB_ICONWARNING)
    kind = SDL_MESSAGEBOX_WARNING;
  else if ((flags & 0x70) == R3D_MB_ICONERROR)
    kind = SDL_MESSAGEBOX_ERROR;
  const bool okCancel = (flags & 0xF) == R3D_MB_OKCANCEL;
  SDL_MessageBoxButtonData buttons[2] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, R3D_IDOK, "OK"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, R3D_IDCANCEL, "Cancel"},
  };
  if (!okCancel) buttons[0].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  // No owner window, as every box of the launcher: the box must also show
  // while the window is hidden or stalled.
  const SDL_MessageBoxData data = {kind, nullptr, caption, text, okCancel ? 2 : 1, buttons, nullptr};
  int pressed = -1;
  if (SDL_ShowMessageBox(&data, &pressed) != 0) return false;
  r3dLogWrite("%s: %s\n", caption, text);
  *button = (pressed == R3D_IDOK || !okCancel) ? R3D_IDOK : R3D_IDCANCEL;
  return true;
}

bool PresentMessageBox(const char* text, const char* caption, unsigned flags, int* button) {
  if (!gAppWindow || r3dHeadlessVideo()) return false;
  return ShowMessageBox(text, caption, flags, button);
}

// A process without a window of its own (the crash helper): SDL shows the
// box when a display can be reached, else the headless line is written.
bool PresentStandaloneMessageBox(const char* text, const char* caption, unsigned flags, int* button) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const bool shown = !r3dHeadlessVideo() && ShowMessageBox(text, caption, flags, button);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return shown;
}

void MinimizeForCrash() {
  // Runs in the crash handler. Off the window thread SDL may be in the middle
  // of a call on the window thread, so the window is left as it is there.
  if (gAppWindow && r3dIsMainThread()) SDL_MinimizeWindow(gAppWindow);
}

std::atomic<bool> gHiddenForFatal{false};

void HideWindowForFatal() {
  gHiddenForFatal = true;
  // SDL's window calls are not safe off the window thread; a fatal error
  // found elsewhere shows its box over the window instead.
  if (gAppWindow && r3dIsMainThread()) SDL_HideWindow(gAppWindow);
}

void RequestClose() {
  if (!gLauncherWindow) {
    r3dLogWrite("alt-f4 pressed\n");
    r3dLogWrite("...terminating application\n");
  }
  gWindowDrag = false;
  SDL_CaptureMouse(SDL_FALSE);
  gQuitRequested = true;
}

// The cursor on the screen. On X11 it is asked of the X server: SDL's own
// global cursor follows raw input only, which a warped or synthetic pointer
// does not send, and the event's place in the window cannot be used while
// the window moves (motion that happened before a move reached the server
// is relative to where the window was then). Other drivers know only the
// window's position and the cursor in it.
void CursorOnScreen(int clientX, int clientY, int* x, int* y) {
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  const bool known = SDL_GetWindowWMInfo(gAppWindow, &wm);
#ifdef SDL_VIDEO_DRIVER_X11
  if (known && wm.subsystem == SDL_SYSWM_X11) {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    if (XQueryPointer(wm.info.x11.display, wm.info.x11.window, &root, &child, &rootX, &rootY, &winX, &winY,
                      &mask)) {
      *x = rootX;
      *y = rootY;
      return;
    }
  }
#endif
  // On Windows SDL's global cursor is the system's own (GetCursorPos).
  if (known && wm.subsystem == SDL_SYSWM_WINDOWS) {
    SDL_GetGlobalMouseState(x, y);
    return;
  }
  int wx = 0, wy = 0;
  SDL_GetWindowPosition(gAppWindow, &wx, &wy);
  *x = wx + clientX;
  *y = wy + clientY;
}

void OnButtonDown(const SDL_MouseButtonEvent& e) {
  if (e.button != SDL_BUTTON_LEFT) return;
  if (e.y < R3D_DRAG_STRIP_BOTTOM && e.x < R3D_DRAG_STRIP_RIGHT && e.x >= 0 && e.y >= 0) {
    // The press's own place in the window: the window has not moved since,
    // while the cursor may have by the time the press is handled.
    gWindowDrag = true;
    gDragGrabX = e.x;
    gDragGrabY = e.y;
    SDL_CaptureMouse(SDL_TRUE);
  } else {
    gMouseHeld = true;
  }
}

void OnButtonUp(const SDL_MouseButtonEvent& e) {
  if (e.button != SDL_BUTTON_LEFT) return;
  gMouseHeld = false;
  if (gWindowDrag) {
    gWindowDrag = false;
    SDL_CaptureMouse(SDL_FALSE);
  } else {
    gMouseClicked |= 1;
  }
}

void OnMotion(const SDL_MouseMotionEvent& e) {
  gMouseX = e.x & 0xFFFF;
  gMouseY = e.y & 0xFFFF;
  if (gWindowDrag) {
    int sx = 0, sy = 0, wx = 0, wy = 0;
    CursorOnScreen(e.x, e.y, &sx, &sy);
    SDL_GetWindowPosition(gAppWindow, &wx, &wy);
    if (sx - gDragGrabX != wx || sy - gDragGrabY != wy)
      SDL_SetWindowPosition(gAppWindow, sx - gDragGrabX, sy - gDragGrabY);
  }
}

// Typed text arrives as UTF-8. Characters 0..255 are queued as they are;
// others cannot be typed into the launcher's fields and are dropped rather
// than queued as the unrelated character of their low byte.
void OnText(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    unsigned cp = 0;
    int extra = 0;
    if (*p < 0x80) {
      cp = *p;
    } else if ((*p & 0xE0) == 0xC0) {
      cp = *p & 0x1F;
      extra = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      cp = *p & 0x0F;
      extra = 2;
    } else if ((*p & 0xF8) == 0xF0) {
      cp = *p & 0x07;
      extra = 3;
    } else {
      ++p;  // a stray continuation byte
      continue;
    }
    ++p;
    bool whole = true;
    for (int i = 0; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) {
        whole = false;
        break;
      }
      cp = (cp << 6) | (*p & 0x3F);
    }
    if (whole && cp >= 32 && cp < 256) gCharQueue.Push(static_cast<int>(cp));
  }
}

// Keys that type a control character (SDL's text events carry none), and
// Alt+F4.
void OnKeyDown(const SDL_KeyboardEvent& e) {
  const SDL_Keycode key = e.keysym.sym;
  const Uint16 mod = e.keysym.mod;
  // Alt+F4 closes the window also where no window manager turns it into a
  // close request (a bare X server).
  if (key == SDLK_F4 && (mod & KMOD_ALT)) {
    RequestClose();
    return;
  }
  int c = 0;
  if (key == SDLK_BACKSPACE)
    c = KEY_Backspace;
  else if (key == SDLK_TAB)
    c = KEY_Tab;
  else if (key == SDLK_RETURN || key == SDLK_KP_ENTER)
    c = KEY_Enter;
  else if (key == SDLK_ESCAPE)
    c = KEY_Escape;
  else if ((mod & KMOD_CTRL) && !(mod & KMOD_ALT) && key >= SDLK_a && key <= SDLK_z)
    c = CtrlKey(static_cast<char>('a' + (key - SDLK_a)));
  if (c) gCharQueue.Push(c);
}

void HandleEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_WINDOWEVENT:
      r3dNoteInputActivity();
      break;
    default:
      break;
  }
  switch (e.type) {
    case SDL_QUIT:
      RequestClose();
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) RequestClose();
      break;
    case SDL_MOUSEMOTION:
      OnMotion(e.motion);
      break;
    case SDL_MOUSEBUTTONDOWN:
      OnButtonDown(e.button);
      break;
    case SDL_MOUSEBUTTONUP:
      OnButtonUp(e.button);
      break;
    case SDL_TEXTINPUT:
      OnText(e.text.text);
      break;
    case SDL_KEYDOWN:
      OnKeyDown(e.key);
      break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      r3dNoteDeviceLost();
      break;
    default:
      break;
  }
}

}  // namespace

SDL_Window* r3dSdlWindow() { return gAppWindow; }

bool r3dHeadlessVideo() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return !driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0;
}

bool r3dIsMainThread() { return std::this_thread::get_id() == gMainThreadID; }

bool r3dCreateAppWindow() {
  gMainThreadID = std::this_thread::get_id();
  // A driver without a screen is for tests, which ask for it by name. Taken
  // by SDL on its own it means there is no display, and a window nobody can
  // see would run the whole update unseen.
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  const bool mayBeHeadless = asked && *asked;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 && r3dHeadlessVideo() && !mayBeHeadless) {
    SDL_SetError("no display");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  } else if (SDL_WasInit(SDL_INIT_VIDEO)) {
    // Borderless from the start: the window is never shown before the
    // launcher's set-up, and not every video driver can drop a frame later.
    gAppWindow = SDL_CreateWindow("$o, yeah!$", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 300, 300,
                                  SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
  }
  if (!gAppWindow) {
    r3dLogWrite("SDL: %s\n", SDL_GetError());
    r3dMessageBox("Window Creation Failed", "Error", R3D_MB_OK);
    return false;
  }
  SDL_StartTextInput();
  return true;
}

bool r3dAppWindowExists() { return gAppWindow != nullptr; }

void r3dMakeLauncherWindow(const void* iconPng, size_t iconSize) {
  r3d_assert(gAppWindow && r3dIsMainThread());
  if (iconPng && iconSize > 0 && iconSize <= INT32_MAX) {
    if (SDL_RWops* rw = SDL_RWFromConstMem(iconPng, static_cast<int>(iconSize))) {
      if (SDL_Surface* icon = IMG_LoadPNG_RW(rw)) {
        SDL_SetWindowIcon(gAppWindow, icon);
        SDL_FreeSurface(icon);
      }
      SDL_RWclose(rw);
    }
  }
  SDL_SetWindowBordered(gAppWindow, SDL_FALSE);
  SDL_SetWindowResizable(gAppWindow, SDL_FALSE);
  SDL_SetWindowSize(gAppWindow, R3D_WINDOW_WIDTH, R3D_WINDOW_HEIGHT);
  SDL_Rect display{0, 0, R3D_WINDOW_WIDTH, R3D_WINDOW_HEIGHT};
  const int index = SDL_GetWindowDisplayIndex(gAppWindow);
  SDL_GetDisplayBounds(index < 0 ? 0 : index, &display);
  gCentreX = display.x + (display.w - R3D_WINDOW_WIDTH) / 2;
  gCentreY = display.y + (display.h - R3D_WINDOW_HEIGHT) / 2;
  SDL_SetWindowPosition(gAppWindow, gCentreX, gCentreY);
  gLauncherWindow = true;
  r3dSetMessageBoxPresenter(PresentMessageBox);
  r3dSetHideWindowHook(HideWindowForFatal);
  r3dSetCrashMinimizeHook(MinimizeForCrash);
}

bool r3dShowSystemMessageBox(const char* text, const char* caption, unsigned flags, int* button) {
  return PresentMessageBox(text, caption, flags, button);
}

bool r3dAppWindowHiddenForFatal() { return gHiddenForFatal.load(); }

void r3dUseStandaloneMessageBoxes() { r3dSetMessageBoxPresenter(PresentStandaloneMessageBox); }

void r3dSetAppWindowTitle(const char* title) {
  r3d_assert(gAppWindow && r3dIsMainThread());
  SDL_SetWindowTitle(gAppWindow, title);
}

std::string r3dGetAppWindowTitle() { return gAppWindow ? SDL_GetWindowTitle(gAppWindow) : ""; }

void r3dShowAppWindow() {
  r3d_assert(gAppWindow && r3dIsMainThread());
  SDL_ShowWindow(gAppWindow);
  // X11 maps a window where it was made, whatever it was moved to while
  // hidden; the first showing puts it in the centre again.
  if (gLauncherWindow && !gShown) SDL_SetWindowPosition(gAppWindow, gCentreX, gCentreY);
  gShown = true;
}

void* r3dAppWindowSystemHandle() {
#ifdef SDL_VIDEO_DRIVER_WINDOWS
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (gAppWindow && SDL_GetWindowWMInfo(gAppWindow, &wm) && wm.subsystem == SDL_SYSWM_WINDOWS)
    return wm.info.win.window;
#endif
  return nullptr;
}

void r3dRaiseAppWindow() {
  r3d_assert(gAppWindow && r3dIsMainThread());
  if (SDL_GetWindowFlags(gAppWindow) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(gAppWindow);
  SDL_RaiseWindow(gAppWindow);
}

void r3dGetAppWindowRect(int* x, int* y, int* w, int* h) {
  *x = *y = *w = *h = 0;
  if (!gAppWindow) return;
  SDL_GetWindowPosition(gAppWindow, x, y);
  SDL_GetWindowSize(gAppWindow, w, h);
}

r3dDisplayFacts r3dQueryDisplayFacts() {
  r3dDisplayFacts facts;
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    facts.width = mode.w;
    facts.height = mode.h;
  }
  const int drivers = SDL_GetNumRenderDrivers();
  for (int i = 0; i < drivers; ++i) {
    SDL_RendererInfo info{};
    if (SDL_GetRenderDriverInfo(i, &info) != 0) continue;
    const bool hardware = info.flags & SDL_RENDERER_ACCELERATED;
    const bool targets = info.flags & SDL_RENDERER_TARGETTEXTURE;
    facts.anyDriver = true;
    facts.hardwareDriver |= hardware;
    facts.targetDriver |= targets;
    facts.hardwareTargetDriver |= hardware && targets;
  }
  return facts;
}

void r3dPumpMessages() {
  r3d_assert(r3dIsMainThread());
  SDL_Event e;
  while (SDL_PollEvent(&e)) HandleEvent(e);
}

bool r3dAppWindowHasFocus() { return gAppWindow && SDL_GetKeyboardFocus() == gAppWindow; }

bool r3dIsLetterKeyDown(char letter) {
  if (letter < 'a' || letter > 'z') return false;
  // By the key that types the letter in the user's layout, not by its place.
  const SDL_Scancode code = SDL_GetScancodeFromKey(SDLK_a + (letter - 'a'));
  return code != SDL_SCANCODE_UNKNOWN && SDL_GetKeyboardState(nullptr)[code] != 0;
}

bool r3dIsCtrlDown() { return (SDL_GetModState() & KMOD_CTRL) != 0; }

bool r3dTakeClipboardText(const std::function<void(std::string_view text)>& take) {
  if (!SDL_HasClipboardText()) return false;
  char* text = SDL_GetClipboardText();
  if (!text) return false;
  const size_t size = std::strlen(text);
  take({text, size});
  // Not memset: the buffer is dead once freed, and a plain store to it may
  // be dropped.
  r3dWipeMemory(text, size);
  SDL_free(text);
  return true;
}

double r3dCaretBlinkSeconds() { return 0.53; }
