#include "Dialog.h"

#include "FrameLoop.h"
#include "Skin.h"
#include "Widgets.h"
#include "r3d.h"
#include "r3dPlatform.h"
#include "r3dRender.h"
#include "r3dWindow.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

constexpr float kPanelWidth = 480, kPad = 20, kTextWidth = kPanelWidth - 2 * kPad;
constexpr float kButtonHeight = 30, kButtonMinWidth = 100, kButtonGap = 14;
// A text that would make the panel taller than this is cut, its last line
// ending in an ellipsis.
constexpr float kPanelMaxHeight = R3D_WINDOW_HEIGHT - 60;
// Far outside the window: over no control.
constexpr int kNoMouse = 0xFFFF;
constexpr auto kLookAtStopEvery = std::chrono::milliseconds(100);

constexpr uint32_t kBackdrop = 0xA0000000;
constexpr uint32_t kPanelFill = 0xF2121820, kPanelEdge = 0xFF343E4E, kAccent = 0xFFC8702E;
constexpr uint32_t kCaptionColour = 0xFFF3B656, kRuleColour = 0x60F3B656, kTextColour = 0xFFE2E2E2;

bool gFrameOpen = false;
// What lies under a box the window thread asks for outside the frame loop.
CUpdater::EStatus gBeneath = CUpdater::STATUS_Checking;

uint32_t IconColour(unsigned icon) {
  switch (icon & 0x70) {
    case R3D_MB_ICONERROR:
      return 0xFFE0443C;
    case R3D_MB_ICONWARNING:
      return 0xFFF3B656;
    case R3D_MB_ICONINFORMATION:
      return 0xFF99D0ED;
    default:
      return 0;
  }
}

float Width(r3dFont* font, const std::string& s) {
  float w = 0, h = 0;
  font->GetTextExtent(s.c_str(), &w, &h);
  return w;
}

// Length of the UTF-8 character that starts at s[i].
size_t CharLength(const std::string& s, size_t i) {
  size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Control characters other than the line end would show as missing glyphs.
std::string Drawable(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) c = ' ';
  return out;
}

}  // namespace

std::vector<std::string> WrapText(r3dFont* font, const std::string& text, float width) {
  std::vector<std::string> lines;
  size_t start = 0;
  const std::string all = Drawable(text);
  for (;;) {
    const size_t end = all.find('\n', start);
    const std::string para = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string line;
    size_t i = 0;
    bool broken = false;  // a line of this paragraph went out already
    while (i < para.size()) {
      if (para[i] == ' ') {
        ++i;
        continue;
      }
      size_t wordEnd = para.find(' ', i);
      if (wordEnd == std::string::npos) wordEnd = para.size();
      std::string word = para.substr(i, wordEnd - i);
      i = wordEnd;
      const std::string joined = line.empty() ? word : line + " " + word;
      if (Width(font, joined) <= width) {
        line = joined;
        continue;
      }
      if (!line.empty()) {
        lines.push_back(line);
        line.clear();
        broken = true;
      }
      // A word wider than the line goes over several, cut between
      // characters.
      while (Width(font, word) > width) {
        size_t cut = 0;
        while (cut < word.size()) {
          const size_t next = cut + CharLength(word, cut);
          if (Width(font, word.substr(0, next)) > width) break;
          cut = next;
        }
        if (cut == 0) cut = CharLength(word, 0);
        lines.push_back(word.substr(0, cut));
        word.erase(0, cut);
        broken = true;
      }
      line = word;
    }
    if (!line.empty() || !broken) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// ---- The queue ------------------------------------------------------------

struct DialogQueue {
  std::mutex m;
  std::condition_variable answered;
  std::deque<std::shared_ptr<Dialog>> open;

  void Answer(const std::shared_ptr<Dialog>& d, int answer) {
    {
      std::lock_guard<std::mutex> guard(m);
      int none = DIALOG_Open;
      if (!d->answer_.compare_exchange_strong(none, answer)) return;
      open.erase(std::remove(open.begin(), open.end(), d), open.end());
      answered.notify_all();
    }
    const std::string* label = nullptr;
    for (const DialogButton& b : d->content_.buttons)
      if (b.answer == answer) label = &b.label;
    r3dLogWrite("%s: %s\n", d->content_.caption.c_str(), d->content_.text.c_str());
    r3dLogWrite("Dialog \"%s\" answered: %s\n", d->content_.caption.c_str(), label ? label->c_str() : "?");
  }
  static DialogQueue& Get() {
    static auto* q = new DialogQueue;  // never destroyed: threads may still wait at the end
    return *q;
  }
};

std::shared_ptr<Dialog> PostDialog(DialogContent content) {
  r3d_assert(!content.buttons.empty());
  auto d = std::make_shared<Dialog>(std::move(content));
  DialogQueue& q = DialogQueue::Get();
  {
    std::lock_guard<std::mutex> guard(q.m);
    q.open.push_back(d);
  }
  return d;
}

std::shared_ptr<Dialog> OpenDialog() {
  DialogQueue& q = DialogQueue::Get();
  std::lock_guard<std::mutex> guard(q.m);
  return q.open.empty() ? nullptr : q.open.front();
}

void DismissAllDialogs() {
  for (std::shared_ptr<Dialog> d = OpenDialog(); d; d = OpenDialog())
    DialogQueue::Get().Answer(d, d->Content().buttons.back().answer);
}

int AskDialog(DialogContent content) {
  const std::shared_ptr<Dialog> d = PostDialog(std::move(content));
  DialogQueue& q = DialogQueue::Get();
  if (r3dIsMainThread()) {
    // Outside the frame loop: frames of its own over the last screen's
    // background, until the answer or the window's close. After the loop
    // the close request stands already (the updater's stop raises it), and
    // a box asked for then is still shown and waits for its answer.
    const bool closing = gQuitRequested;
    while (!d->Answered()) {
      r3dFrameBegin();
      DrawBackground(gBeneath);
      DrawOpenDialog();
      r3dFrameEnd();
      if (!closing && gQuitRequested) DismissAllDialogs();
    }
    return d->Answer();
  }
  std::unique_lock<std::mutex> lock(q.m);
  while (!d->Answered()) {
    if (r3dStopRequested()) {
      lock.unlock();
      q.Answer(d, d->Content().buttons.back().answer);
      break;
    }
    q.answered.wait_for(lock, kLookAtStopEvery);
  }
  return d->Answer();
}

// ---- Drawing --------------------------------------------------------------

void DrawOpenDialog() {
  const std::shared_ptr<Dialog> d = OpenDialog();
  if (!d) return;
  r3dFont* font = gFontText;
  const float lineHeight = static_cast<float>(font->LineHeight());
  const DialogContent& content = d->content_;

  // Fixed parts: padding, caption and its rule, the gap, the buttons.
  const float fixed = kPad + lineHeight + 12 + 16 + kButtonHeight + kPad;
  if (!d->laidOut_) {
    d->laidOut_ = true;
    r3dLogWrite("Dialog \"%s\" shown\n", content.caption.c_str());
    d->lines_ = WrapText(font, content.text, kTextWidth);
    const size_t most = static_cast<size_t>((kPanelMaxHeight - fixed) / lineHeight);
    if (d->lines_.size() > most) {
      d->lines_.resize(most);
      d->lines_.back() = font->FitText(d->lines_.back() + " \xE2\x80\xA6", kTextWidth);
    }
  }
  const float height = fixed + lineHeight * static_cast<float>(d->lines_.size());
  const float x = (R3D_WINDOW_WIDTH - kPanelWidth) / 2, y = (R3D_WINDOW_HEIGHT - height) / 2;

  Draw2DBox(0, 0, R3D_WINDOW_WIDTH, R3D_WINDOW_HEIGHT, kBackdrop);
  Draw2DBox(x - 1, y - 1, kPanelWidth + 2, height + 2, kPanelEdge);
  Draw2DBox(x, y, kPanelWidth, height, kPanelFill);
  Draw2DBox(x, y, kPanelWidth, 2, kAccent);
  if (const uint32_t mark = IconColour(content.icon)) Draw2DBox(x, y + 2, 3, height - 2, mark);

  float ty = y + kPad;
  font->PrintText(x + kPad, ty, kCaptionColour, "%s",
                  font->FitText(Drawable(content.caption), kTextWidth).c_str());
  ty += lineHeight + 6;
  Draw2DBox(x + kPad, ty, kTextWidth, 1, kRuleColour);
  ty += 6;
  for (const std::string& line : d->lines_) {
    font->PrintText(x + kPad, ty, kTextColour, "%s", line.c_str());
    ty += lineHeight;
  }

  // The buttons, centred in a row along the bottom.
  std::vector<float> widths;
  float row = 0;
  for (const DialogButton& b : content.buttons) {
    widths.push_back(std::max(kButtonMinWidth, Width(font, b.label) + 32));
    row += widths.back();
  }
  row += kButtonGap * static_cast<float>(content.buttons.size() - 1);
  float bx = x + (kPanelWidth - row) / 2;
  const float by = y + height - kPad - kButtonHeight;
  int pressed = DIALOG_Open;
  for (size_t i = 0; i < content.buttons.size(); ++i) {
    const ScreenRect r{bx, by, widths[i], kButtonHeight};
    const ClickState s = ClickArea(r);
    const bool first = i == 0;
    uint32_t top = first ? 0xFFCF7A3E : 0xFF4A5466, bottom = first ? 0xFF8E4520 : 0xFF2C3442;
    if (s.held) {
      std::swap(top, bottom);
    } else if (s.hovered) {
      top = first ? 0xFFE8914E : 0xFF5E6A80;
      bottom = first ? 0xFFA8552A : 0xFF3A4456;
    }
    Draw2DBox(r.x - 1, r.y - 1, r.w + 2, r.h + 2, 0xFF0A0C10);
    Draw2DBox(r.x, r.y, r.w, r.h / 2, top);
    Draw2DBox(r.x, r.y + r.h / 2, r.w, r.h / 2, bottom);
    const float shift = s.held ? 1.0f : 0.0f;
    font->DrawTextBox(r.x + shift, r.y + shift, r.w, r.h, 0xFFFFF1E0, content.buttons[i].label.c_str(),
                      R3D_TEXT_CENTRED);
    if (s.clicked) pressed = content.buttons[i].answer;
    bx += widths[i] + kButtonGap;
  }

  // Enter is the first button, Escape the last; whatever else was typed is
  // for no one while the dialog is open.
  for (int c = 0; pressed == DIALOG_Open && gCharQueue.Pop(&c);) {
    if (c == KEY_Enter) pressed = content.buttons.front().answer;
    if (c == KEY_Escape) pressed = content.buttons.back().answer;
  }
  if (pressed != DIALOG_Open) {
    gCharQueue.Reset();
    DialogQueue::Get().Answer(d, pressed);
  }
}

// ---- Modal input ------------------------------------------------------------

ModalInput::ModalInput(bool active)
    : active_(active), mouseX_(gMouseX), mouseY_(gMouseY), clicked_(gMouseClicked), held_(gMouseHeld) {
  if (!active_) return;
  chars_ = gCharQueue;
  gCharQueue.Reset();
  gMouseX = gMouseY = kNoMouse;
  gMouseClicked = 0;
  gMouseHeld = false;
}

ModalInput::~ModalInput() {
  if (!active_) return;
  gMouseX = mouseX_;
  gMouseY = mouseY_;
  gMouseClicked = clicked_;
  gMouseHeld = held_;
  gCharQueue = chars_;
}

void SetFrameOpen(bool open) { gFrameOpen = open; }

void NoteScreenBeneath(CUpdater::EStatus status) { gBeneath = status; }

// ---- r3dMessageBox ----------------------------------------------------------

namespace {

bool PresentInWindow(const char* text, const char* caption, unsigned flags, int* button) {
  // A fatal error hides the window (its state is not to be trusted), and a
  // box asked for in the middle of a frame on the window thread cannot run
  // frames of its own: both get the system's box.
  if (r3dAppWindowHiddenForFatal() || (r3dIsMainThread() && gFrameOpen))
    return r3dShowSystemMessageBox(text, caption, flags, button);
  DialogContent content;
  content.text = text ? text : "";
  content.caption = caption ? caption : "";
  content.icon = flags & 0x70;
  content.buttons.push_back({"OK", DIALOG_Ok});
  if ((flags & 0xF) == R3D_MB_OKCANCEL) content.buttons.push_back({"Cancel", DIALOG_Cancel});
  const int answer = AskDialog(std::move(content));
  *button = answer == DIALOG_Cancel ? R3D_IDCANCEL : R3D_IDOK;
  return true;
}

}  // namespace

void UseInWindowMessageBoxes() { r3dSetMessageBoxPresenter(PresentInWindow); }
