#include "SteamAPI.h"

#include "Resources.h"
#include "r3d.h"
#include "r3dFSCompress.h"
#include "r3dPlatform.h"

#include <string>

SteamInfo gSteam;
#ifdef _WIN32
const char kSteamApiLibrary[] = "steam_api64.dll";
#else
const char kSteamApiLibrary[] = "libsteam_api.so";
#endif

namespace {

// Looked up in this order; the launcher calls only Init and SteamUser of
// the first eighteen, but a library lacking any of them is not one it knows.
constexpr const char* kEntryPoints[] = {
    "SteamAPI_Shutdown",
    "SteamAPI_IsSteamRunning",
    "SteamAPI_Init",
    "SteamAPI_RunCallbacks",
    "SteamAPI_RegisterCallback",
    "SteamAPI_UnregisterCallback",
    "SteamAPI_RegisterCallResult",
    "SteamAPI_UnregisterCallResult",
    "SteamUser",
    "SteamFriends",
    "SteamUtils",
    "SteamMatchmaking",
    "SteamUserStats",
    "SteamApps",
    "SteamNetworking",
    "SteamMatchmakingServers",
    "SteamRemoteStorage",
    "SteamHTTP",
    // The user interface's methods, through the library's flat exports.
    "SteamAPI_ISteamUser_BLoggedOn",
    "SteamAPI_ISteamUser_GetSteamID",
    "SteamAPI_ISteamUser_GetAuthSessionTicket",
};
constexpr size_t kEntryCount = sizeof kEntryPoints / sizeof kEntryPoints[0];
enum { E_INIT = 2, E_STEAM_USER = 8, E_LOGGED_ON = 18, E_GET_ID = 19, E_GET_TICKET = 20 };

void* gEntries[kEntryCount];

using InitFn = bool (*)();
using SteamUserFn = void* (*)();
using LoggedOnFn = bool (*)(void*);
using GetIdFn = uint64_t (*)(void*);
// The trailing identity pointer of newer libraries; older ones ignore it.
using GetTicketFn = uint32_t (*)(void*, void*, int, uint32_t*, const void*);

template <typename Fn>
Fn Entry(int index) {
  return reinterpret_cast<Fn>(gEntries[index]);
}

void SteamBox(const char* text) { r3dMessageBox(text, "Steam Connection", R3D_MB_ICONERROR | R3D_MB_OK); }

}  // namespace

SteamRefreshResult RefreshSteamLibrary(const unsigned char* data, size_t size, const char* path) {
  uint32_t fileCrc = 0;
  if (!r3dGetFileCRC32(path, &fileCrc, nullptr)) fileCrc = 0;
  if (fileCrc == r3dCRC32(data, size)) return STEAM_REFRESH_CURRENT;

  // Written beside and renamed over the old file, so that a full disk
  // leaves the old library instead of a cut one, and a read-only copy is
  // replaced without changing its mode first.
  const std::string temp = std::string(path) + ".vqpart";
  const r3dWriteResult written = r3dReplaceFile(path, temp.c_str(), data, size, 0755, false);
  if (!written) {
    r3dLogWrite("Can not update %s: step %d, errno %d\n", path, static_cast<int>(written.failed),
                written.error);
    std::string text = std::string("Can not update ") + kSteamApiLibrary;
    r3dMessageBox(text.c_str(), "Warning", R3D_MB_ICONERROR);
    return STEAM_REFRESH_FAILED;
  }
  return STEAM_REFRESH_WRITTEN;
}

void RefreshSteamDll() {
  if (!CarriesSteamApi()) {
    r3dLogWrite("This build carries no %s; the install folder's copy is left as it is\n", kSteamApiLibrary);
    return;
  }
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!FindResource(RES_TYPE_DATA, RES_DATA_STEAM_API, &data, &size)) {
    std::string text = std::string("No ") + kSteamApiLibrary + " resource";
    r3dMessageBox(text.c_str(), "Warning", R3D_MB_ICONERROR);
    return;
  }
  RefreshSteamLibrary(data, size, kSteamApiLibrary);
}

bool LoadSteamApi() {
  char dir[1024] = "";
  if (!r3dGetCurrentDir(dir, sizeof(dir))) return false;
  // The full path: a bare name would be searched for along the library path.
  const std::string path = std::string(dir) + "/" + kSteamApiLibrary;
  std::string why;
  void* lib = r3dOpenLibrary(path.c_str(), &why);
  if (!lib) {
    r3dLogWrite("Steam: can't load %s: %s\n", path.c_str(), why.c_str());
    return false;
  }
  for (size_t i = 0; i < kEntryCount; ++i) {
    gEntries[i] = r3dLibrarySymbol(lib, kEntryPoints[i]);
    if (!gEntries[i]) {
      // A library of another kind: Steam stays off, the launcher goes on.
      r3dLogWrite("Steam: %s has no %s\n", path.c_str(), kEntryPoints[i]);
      for (void*& e : gEntries) e = nullptr;
      r3dCloseLibrary(lib);
      return false;
    }
  }
  return true;  // never unloaded: the API stays up until the process ends
}

void InitSteam() {
  if (!LoadSteamApi()) {
    SteamBox("Steam DLL loading error\nSteam functionality won't work");
    return;
  }
  if (!Entry<InitFn>(E_INIT)()) {
    SteamBox("Unable to init STEAM API\nSteam functionality won't work");
    return;
  }
  void* user = Entry<SteamUserFn>(E_STEAM_USER)();
  if (!user || !Entry<LoggedOnFn>(E_LOGGED_ON)(user)) {
    SteamBox("You must be logged on to Steam to play/register The Vendrel game");
    return;
  }

  r3dLogScope scope("Steam is available\n");
  gSteam.steamID = static_cast<int64_t>(Entry<GetIdFn>(E_GET_ID)(user));
  unsigned char ticket[kSteamTicketBufferSize] = {};
  uint32_t size = 0;
  Entry<GetTicketFn>(E_GET_TICKET)(user, ticket, kSteamTicketBufferSize, &size, nullptr);
  // The library's word on the size is not trusted past the buffer.
  if (size > sizeof(ticket)) {
    r3dLogWrite("Steam: ticket size %u cut to %zu\n", size, sizeof(ticket));
    size = sizeof(ticket);
  }
  gSteam.authToken.append2(ticket, size);
}
