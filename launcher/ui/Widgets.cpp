/*
 * Draws the launcher's buttons, links and edit boxes and answers in the same call what the mouse
 * or keyboard did to them. Buttons and links take hover and click from ClickArea, so they share
 * one hit test. EditBox works in a fixed order: it draws the text, moves the caret's blink on,
 * looks for a paste, then takes one typed character, so a change to the text shows in the next
 * frame. OpenWebPage is the way out to the desktop's browser.
 */
#include "Widgets.h"

#include "HttpUrl.h"
#include "Skin.h"
#include "r3d.h"
#include "r3dInput.h"
#include "r3dPlatform.h"
#include "r3dWindow.h"

#include <cstdlib>
#include <cstring>

PasteKeys WindowPasteKeys() {
  PasteKeys k;
  k.windowFocused = r3dAppWindowHasFocus();
  k.vDown = r3dIsLetterKeyDown('v');
  k.ctrlDown = r3dIsCtrlDown();
  return k;
}

double WindowClock() { return r3dElapsedSeconds(); }

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

float TextWidth(const std::string& s) {
  float w = 0, h = 0;
  gFontText->GetTextExtent(s.c_str(), &w, &h);
  return w;
}

// Straight from the clipboard's own buffer (wiped by the render layer once
// this returns) into the field: a pasted password is copied nowhere else.
void Paste(char* text, unsigned maxLength) {
  // The paste replaces the whole field instead of adding to it. Blanks are trimmed before the cut
  // to length and inner ones stay: "  ab cd" with room for 3 gives "ab ". A clipboard of blanks
  // alone empties the field.
  r3dTakeClipboardText([&](std::string_view clip) {
    size_t begin = 0, end = clip.size();
    while (begin < end && IsBlank(clip[begin])) ++begin;
    while (end > begin && IsBlank(clip[end - 1])) --end;
    // The box takes as many characters by paste as by typing.
    const size_t keep = std::min<size_t>(end - begin, maxLength);
    std::memcpy(text, clip.data() + begin, keep);
    text[keep] = '\0';
  });
}

}  // namespace

bool IsMouseOver(const ScreenRect& r) {
  const float mx = static_cast<float>(gMouseX), my = static_cast<float>(gMouseY);
  return mx >= r.x && mx <= r.x + r.w && my >= r.y && my <= r.y + r.h;
}

ClickState ClickArea(const ScreenRect& r) {
  ClickState s;
  s.hovered = IsMouseOver(r);
  s.held = s.hovered && gMouseHeld;
  s.clicked = s.hovered && (gMouseClicked & 1) != 0;
  return s;
}

bool HoverButton(const SkinImage* normal, const SkinImage& highlight, const ScreenRect& hit,
                 const ScreenRect& box) {
  // The hit area and the picture may differ: the Login highlight is 455 wide while 244 of it takes
  // the mouse.
  const ClickState s = ClickArea(hit);
  const SkinImage* image = s.hovered ? &highlight : normal;
  if (image) DrawImage(*image, box.x, box.y, box.w, box.h, 0xFFFFFFFF);
  return s.clicked;
}

bool TextLink(r3dFont* font, float x, float y, const char* text, uint32_t normal, uint32_t hover) {
  float w = 0, h = 0;
  font->GetTextExtent(text, &w, &h);
  const ClickState s = ClickArea({x, y, w, h});
  const uint32_t colour = s.hovered ? hover : normal;
  if (s.hovered) Draw2DBox(x, y + h, w, 1, colour);
  font->PrintText(x, y, colour, "%s", text);
  return s.clicked;
}

int EditBox(UiContext& ui, float x, float y, char* text, bool active, EEditMode mode, unsigned maxLength) {
  const std::string display = mode == EDIT_Masked ? std::string(std::strlen(text), '*') : std::string(text);
  gFontText->PrintText(x + 7, y + (mode == EDIT_Masked ? 4 : 0), 0xFF000000, "%s", display.c_str());
  if (!active) return 0;

  const double now = ui.clock();
  if (!ui.caretStarted) {
    ui.caretStarted = true;
    ui.caretInterval = r3dCaretBlinkSeconds();
    // Due at once, so the caret shows from the first later frame on which the clock has moved.
    ui.caretNextToggle = now;
  }
  // One step per frame from the last toggle, so the blink keeps its beat
  // however the frames fall.
  if (now > ui.caretNextToggle) {
    // With an interval of 0.5, a toggle due at 10.0 and a frame at 10.7, the next is due at 10.5;
    // the following frame toggles again and moves it to 11.0.
    ui.caretNextToggle += ui.caretInterval;
    ui.caretVisible = !ui.caretVisible;
  }
  if (ui.caretVisible) {
    // The "." makes blanks at the end count: text extents leave them out.
    const float caretX = TextWidth(display + ".") - TextWidth(".");
    Draw2DBox(x + 7 + caretX, y + 2, 1, 16, 0xFF000000);
  }

  const PasteKeys keys = ui.pasteKeys();
  if (keys.windowFocused && keys.vDown) {
    if (!ui.pasteLatch) {
      // Set whether or not Ctrl is down, so pressing Ctrl while V is already held pastes nothing
      // until V is released and pressed again.
      ui.pasteLatch = true;
      if (keys.ctrlDown && maxLength > 0) Paste(text, maxLength);
    }
  } else {
    ui.pasteLatch = false;
  }

  int c = 0;
  if (!gCharQueue.Pop(&c) || c == 0) return 0;
  size_t len = std::strlen(text);
  // Comes before the length check: in a full field of 32 the length drops to 31, so the key gets
  // past the check and is returned.
  if (c == KEY_Backspace && len > 0) text[--len] = '\0';
  if (len >= maxLength) return 0;
  if (c >= 32 && c <= 127) {
    text[len] = static_cast<char>(c);
    text[len + 1] = '\0';
  }
  return c;
}

bool OpenWebPage(const char* address) {
  // Some addresses come from the server's news and survey link, so the check stands before either
  // way of starting a program.
  if (!address || !IsSafeLink(address)) {
    r3dLogWrite("Web page not opened, not an http(s) address\n");
    return false;
  }
  const char* opener = std::getenv("MORVANE_XDG_OPEN");
  const int rc = opener && *opener == '/' ? r3dSpawnProcess(opener, {address}) : r3dOpenWithDesktop(address);
  if (rc != 0) r3dLogWrite("Web page not opened: %s\n", std::strerror(rc));
  return rc == 0;
}
