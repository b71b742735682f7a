// The Steam client library and user. At every windowed start the launcher
// puts its own copy of the client library (an embedded resource, chosen at
// build time) into the install folder; with "-steam" it loads that copy,
// starts the API and, with a user logged on, keeps the user's id and an
// authentication ticket in gSteam. Everything runs on the window's thread
// before the updater starts; gSteam is only read afterwards.
#pragma once

#include "CkByteData.h"

#include <cstddef>
#include <cstdint>

struct SteamInfo {
  int64_t steamID = 0;   // > 0 while a Steam user is logged on
  CkByteData authToken;  // every ticket received, appended
};
extern SteamInfo gSteam;

// The library's file name in the install folder (the working directory).
extern const char kSteamApiLibrary[];
// The largest ticket kept per call.
constexpr int kSteamTicketBufferSize = 2048;

// Makes the install folder's library equal to the embedded one. A build
// that embeds none skips this (one log line). Windowed mode only.
void RefreshSteamDll();

enum SteamRefreshResult { STEAM_REFRESH_CURRENT, STEAM_REFRESH_WRITTEN, STEAM_REFRESH_FAILED };
// The refresh for given bytes and path: the file is left alone when its
// CRC-32 equals that of `data` (a file that cannot be read counts as CRC 0),
// else replaced whole, a read-only copy included. A failed replace keeps the
// old file and shows the "Can not update" box.
SteamRefreshResult RefreshSteamLibrary(const unsigned char* data, size_t size, const char* path);

// Loads kSteamApiLibrary by its full path in the working directory and
// looks up every entry point the launcher needs. False (logged, library
// unloaded) when it does not load or lacks one of them.
bool LoadSteamApi();
// Loads the library, starts the API and reads the user; on each failure one
// "Steam Connection" box and the run goes on without Steam.
void InitSteam();
