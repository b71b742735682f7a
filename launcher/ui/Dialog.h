// Message boxes drawn inside the launcher's window, in its own look: a
// darkened backdrop over the screen, a panel with the caption, the text
// word-wrapped in the launcher's font, and a row of buttons that take the
// mouse, Enter (the first button) and Escape (the last one).
//
// Dialogs are shown one at a time, in the order they were asked for, modal
// over the screen beneath: while one is open the screens are drawn as usual
// but see no mouse and no typed keys (ModalInput). Any thread may ask for
// one. The window's frame loop draws the open one each frame
// (DrawOpenDialog); a thread that asks with AskDialog waits until the player
// has answered, and is let go with the last button's answer when the stop
// is requested. On the window thread outside the frame loop AskDialog runs
// frames of its own until the answer. UseInWindowMessageBoxes makes every
// r3dMessageBox one of these once the window is shown; before that, and in
// console mode, boxes stay as they were.
#pragma once

#include "Updater.h"
#include "r3dInput.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// What a button answers. OK and Cancel are r3dMessageBox's own.
enum EDialogAnswer : int {
  DIALOG_Open = 0,  // not answered yet
  DIALOG_Ok = 1,
  DIALOG_Cancel = 2,
  DIALOG_Retry = 4,
  DIALOG_Quit = 100,
  DIALOG_Update = 101,
};

struct DialogButton {
  std::string label;
  int answer;
};

struct DialogContent {
  std::string text;
  std::string caption;
  unsigned icon = 0;  // R3D_MB_ICONERROR, _ICONWARNING or _ICONINFORMATION
  // Left to right; Enter presses the first, Escape the last.
  std::vector<DialogButton> buttons;
};

class Dialog {
 public:
  explicit Dialog(DialogContent content) : content_(std::move(content)) {}
  const DialogContent& Content() const { return content_; }
  // DIALOG_Open until a button was pressed.
  int Answer() const { return answer_.load(); }
  bool Answered() const { return Answer() != DIALOG_Open; }

 private:
  friend struct DialogQueue;
  friend void DrawOpenDialog();
  const DialogContent content_;
  std::atomic<int> answer_{DIALOG_Open};
  // The text as laid out in the panel, made at its first drawing.
  std::vector<std::string> lines_;
  bool laidOut_ = false;
};

// Queues a dialog and returns at once (any thread); it shows once those
// before it are answered. Needs at least one button.
std::shared_ptr<Dialog> PostDialog(DialogContent content);
// Asks and waits for the answer (see above).
int AskDialog(DialogContent content);
// The dialog the window shows now, or null.
std::shared_ptr<Dialog> OpenDialog();
// Window thread, in a frame: draws the open dialog over what is drawn and
// takes the frame's input for it; an answer closes it.
void DrawOpenDialog();
// Every dialog still open is answered with its last button (the window is
// closing).
void DismissAllDialogs();

// While one of these lives, the screens see no mouse and no typed keys;
// what there was comes back when it ends. Window thread only.
class ModalInput {
 public:
  explicit ModalInput(bool active);
  ~ModalInput();
  ModalInput(const ModalInput&) = delete;
  ModalInput& operator=(const ModalInput&) = delete;

 private:
  bool active_;
  int mouseX_, mouseY_, clicked_;
  bool held_;
  r3dCharQueue chars_;
};

// The frame loop says whether it is between a frame's start and its end:
// a window-thread box asked for then cannot run frames of its own.
void SetFrameOpen(bool open);
// The screen the frame loop shows, whose background a box asked for on the
// window thread outside the loop is drawn over.
void NoteScreenBeneath(CUpdater::EStatus status);

// r3dMessageBox draws its boxes in the window from here on.
void UseInWindowMessageBoxes();

// `text` broken into lines no wider than `width` with `font`: at line ends
// of its own, else at blanks, and a word wider than the line is broken
// between characters.
class r3dFont;
std::vector<std::string> WrapText(r3dFont* font, const std::string& text, float width);
