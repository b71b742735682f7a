// A stand-in for the Steam client library: the entry points the launcher
// looks up, with a user whose answers the build variant chooses
// (FAKE_STEAM_INIT_FAILS, FAKE_STEAM_LOGGED_OFF, FAKE_STEAM_NO_HTTP leaves
// out the last entry point, FAKE_STEAM_TICKET_SIZE the size it reports,
// FAKE_STEAM_NEEDS_DEP imports a library of its own, FakeSteamDep.cpp).
#include <cstdint>
#include <cstring>

#ifndef FAKE_STEAM_TICKET_SIZE
#define FAKE_STEAM_TICKET_SIZE 16
#endif

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifdef FAKE_STEAM_NEEDS_DEP
extern "C" __declspec(dllimport) int FakeSteamDepAnswer();
#endif

namespace {
int gUser;
}

EXPORT void SteamAPI_Shutdown() {}
EXPORT bool SteamAPI_IsSteamRunning() { return true; }
EXPORT bool SteamAPI_Init() {
#ifdef FAKE_STEAM_INIT_FAILS
  return false;
#elif defined(FAKE_STEAM_NEEDS_DEP)
  return FakeSteamDepAnswer() == 1;
#else
  return true;
#endif
}
EXPORT void SteamAPI_RunCallbacks() {}
EXPORT void SteamAPI_RegisterCallback(void*, int) {}
EXPORT void SteamAPI_UnregisterCallback(void*) {}
EXPORT void SteamAPI_RegisterCallResult(void*, uint64_t) {}
EXPORT void SteamAPI_UnregisterCallResult(void*, uint64_t) {}
EXPORT void* SteamUser() { return &gUser; }
EXPORT void* SteamFriends() { return nullptr; }
EXPORT void* SteamUtils() { return nullptr; }
EXPORT void* SteamMatchmaking() { return nullptr; }
EXPORT void* SteamUserStats() { return nullptr; }
EXPORT void* SteamApps() { return nullptr; }
EXPORT void* SteamNetworking() { return nullptr; }
EXPORT void* SteamMatchmakingServers() { return nullptr; }
EXPORT void* SteamRemoteStorage() { return nullptr; }
#ifndef FAKE_STEAM_NO_HTTP
EXPORT void* SteamHTTP() { return nullptr; }
#endif

EXPORT bool SteamAPI_ISteamUser_BLoggedOn(void* user) {
#ifdef FAKE_STEAM_LOGGED_OFF
  return user == nullptr;
#else
  return user == &gUser;
#endif
}
EXPORT uint64_t SteamAPI_ISteamUser_GetSteamID(void*) { return 76561197960287930ull; }
EXPORT uint32_t SteamAPI_ISteamUser_GetAuthSessionTicket(void*, void* ticket, int max, uint32_t* size,
                                                         const void*) {
  auto* out = static_cast<unsigned char*>(ticket);
  const int n = FAKE_STEAM_TICKET_SIZE < max ? FAKE_STEAM_TICKET_SIZE : max;
  for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i * 7 + 1);
  *size = FAKE_STEAM_TICKET_SIZE;
  return 1;
}
