// Taskbar progress: Linux desktops have no common taskbar object, so there
// is none.
#include "r3dPlatform.h"

bool r3dCreateTaskbarList() { return false; }

bool r3dHasTaskbarList() { return false; }

void r3dSetTaskbarState(void*, r3dTaskbarState) {}

void r3dSetTaskbarProgress(void*, uint64_t, uint64_t) {}
