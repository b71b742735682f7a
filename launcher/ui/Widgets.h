// The immediate-mode widgets the screens are made of: each is one call per
// frame that draws the widget and tells what the player did to it in that
// frame, from the input state of r3dInput.h. What the edit boxes keep
// between frames (the caret phase, the paste latch) is in the UiContext.
//
// Window thread only.
#pragma once

#include "UiContext.h"
#include "r3dDraw2D.h"
#include "r3dFont.h"

#include <cstdint>
#include <string>

// A rectangle in client pixels.
struct ScreenRect {
  float x, y, w, h;
};

// Both edges included: (x, y) and (x + w, y + h) are over the rectangle.
bool IsMouseOver(const ScreenRect& r);

// What the mouse does to one rectangle this frame: every clickable widget
// takes its hover, press and click from here.
struct ClickState {
  bool hovered = false;
  bool held = false;     // hovered with the left button down
  bool clicked = false;  // hovered in the frame the button was released
};
ClickState ClickArea(const ScreenRect& r);

// Draws `highlight` in `box` while the mouse is over `hit`, `normal` (none:
// the background shows the button) otherwise. True on a click on `hit`.
bool HoverButton(const SkinImage* normal, const SkinImage& highlight, const ScreenRect& hit,
                 const ScreenRect& box);

// A text that turns `hover` with a 1-pixel underline while the mouse is over
// it. True on a click on the text.
bool TextLink(r3dFont* font, float x, float y, const char* text, uint32_t normal, uint32_t hover);

enum EEditMode { EDIT_Plain = 0, EDIT_Masked = 1 };

// A text field on `text` (a buffer of at least maxLength + 1 bytes). An
// inactive box only draws its text; the active one also blinks its caret,
// pastes on Ctrl+V and takes at most one character from gCharQueue, which
// it returns (KEY_Backspace, KEY_Tab, KEY_Enter, ...), or 0 when none was
// taken or the text was full. A paste goes from the clipboard straight into
// `text`; no other copy of it is left.
int EditBox(UiContext& ui, float x, float y, char* text, bool active, EEditMode mode, unsigned maxLength);

// Opens an absolute http(s) address in the desktop's browser; anything else
// is refused (false). The opener is xdg-open, or the program that
// MORVANE_XDG_OPEN names (an absolute path). Nothing is shown on a failure.
bool OpenWebPage(const char* address);
