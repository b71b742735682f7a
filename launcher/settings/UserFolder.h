// The launcher's per-user folder: the build setting gUserFolder below the
// user's data home. The user data and the settings store live there.
#pragma once

#include <cstddef>

// As r3dGetUserDataFolder for this build's folder: the full path ending in
// "/", made when missing; false when it cannot be known or made.
bool GetLauncherUserFolder(char* out, size_t size);
