// Process-wide input state of the application window.
//
// Thread safety: gQuitRequested is set by the window thread (window closed,
// close control) and read by long-running work on any thread, which ends
// early when it is set. Everything else here belongs to the window thread:
// the window layer writes it while pumping events, the widgets read it while
// drawing the same frame.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<bool> gQuitRequested;

// Last cursor position in client pixels, each kept as an unsigned 16-bit
// value: a position left of or above the window (seen while a drag holds the
// mouse) reads as a large number, never as a hit on a control.
extern int gMouseX;
extern int gMouseY;
// Bit 0: the left button was released this frame without ending a window
// drag. The frame start clears it.
extern int gMouseClicked;
// The left button is down after a press in the client area that does not
// drag the window.
extern bool gMouseHeld;

// Characters typed since the focused edit box last took one, oldest first.
// Each entry is a character code 0..255. A full queue drops what comes next,
// so characters typed while frames stall (a message box, a long check) are
// never lost to a wrap that makes the queue look empty.
class r3dCharQueue {
 public:
  static constexpr unsigned kCapacity = 32;

  // False (and nothing stored) when the queue is full.
  bool Push(int c);
  // The oldest character, or false when the queue is empty.
  bool Pop(int* c);
  bool Empty() const { return write_ == read_; }
  unsigned Size() const { return write_ - read_; }
  // Forgets every waiting character (a click moving the keyboard focus, the
  // start of the frame loop).
  void Reset() { write_ = read_ = 0; }

 private:
  int entries_[kCapacity] = {};
  // Free-running counts; the entry of a count is count % kCapacity.
  unsigned write_ = 0;
  unsigned read_ = 0;
};

extern r3dCharQueue gCharQueue;

// The codes the window queues in gCharQueue besides printable characters:
// the ASCII control characters of those keys, so that a typed key and the
// character it stands for never differ.
enum ETypedKey : int {
  KEY_Backspace = 8,
  KEY_Tab = 9,
  KEY_Enter = 13,
  KEY_Escape = 27,
};
// Ctrl with a letter ('a'..'z') queues the letter's place in the alphabet,
// from 1 for Ctrl+A.
constexpr int CtrlKey(char letter) { return letter - 'a' + 1; }
