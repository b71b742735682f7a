#include "r3dInput.h"

std::atomic<bool> gQuitRequested{false};
