// What the units of the SDL backend share among themselves; not for users of
// the library (it includes SDL).
#pragma once

#include <SDL.h>

SDL_Window* r3dSdlWindow();
SDL_Renderer* r3dSdlRenderer();

// True for SDL drivers without a desktop ("dummy", "offscreen"): no message
// boxes, no real pointer.
bool r3dHeadlessVideo();

// The pump saw the user (mouse, keys, the window): the renderer leaves its
// idle pace.
void r3dNoteInputActivity();
