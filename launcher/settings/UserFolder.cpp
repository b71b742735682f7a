/*
 * Binds the platform's user-folder lookup to this build's gUserFolder.
 */
#include "UserFolder.h"

#include "BuildSettings.h"
#include "r3dFile.h"

bool GetLauncherUserFolder(char* out, size_t size) { return r3dGetUserDataFolder(gUserFolder, out, size); }
