/*
 * Holds the global input state and a character ring that refuses new input when full.
 */
#include "r3dInput.h"

std::atomic<bool> gQuitRequested{false};

int gMouseX = 0;
int gMouseY = 0;
int gMouseClicked = 0;
bool gMouseHeld = false;
r3dCharQueue gCharQueue;

bool r3dCharQueue::Push(int c) {
  if (Size() >= kCapacity) return false;
  // Only the low byte is kept: 0x141 is stored as 0x41.
  entries_[write_ % kCapacity] = c & 0xFF;
  ++write_;
  return true;
}

bool r3dCharQueue::Pop(int* c) {
  if (Empty()) return false;
  *c = entries_[read_ % kCapacity];
  ++read_;
  return true;
}
