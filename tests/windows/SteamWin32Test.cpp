// The Steam client library on Windows: steam_api64.dll in the install folder,
// loaded by its full path with a search restricted to its own folder and
// System32, with stand-in DLLs the tests build (tests/steam/FakeSteamApi.cpp).
#include "LogCapture.h"
#include "Resources.h"
#include "SteamAPI.h"
#include "r3d.h"
#include "r3dPlatform.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Box {
  std::string text, caption;
};
std::vector<Box> gBoxes;
bool RecordBox(const char* text, const char* caption, unsigned, int* button) {
  gBoxes.push_back({text, caption});
  *button = R3D_IDOK;
  return true;
}

// A stand-in built beside this program.
std::string Fake(const char* variant) {
  char exe[4096];
  EXPECT_TRUE(r3dGetExecutablePath(exe, sizeof(exe)));
  const std::string self = exe;
  return mt::ReadFile(self.substr(0, self.rfind('/') + 1) + "fake-steam/fake_steam_" + variant + ".dll");
}

class SteamWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    gBoxes.clear();
    gSteam.steamID = 0;
    gSteam.authToken.clear();
    r3dSetMessageBoxPresenter(&RecordBox);
  }
  void TearDown() override { r3dSetMessageBoxPresenter(nullptr); }
  mt::LogCapture log_;  // the install folder is the current directory
};

TEST_F(SteamWin32, TheLibrarysNameIsTheWindowsOne) { EXPECT_STREQ(kSteamApiLibrary, "steam_api64.dll"); }

TEST_F(SteamWin32, InitSteamWithEachKindOfLibrary) {
  struct Case {
    const char* variant;  // "" for no library at all
    const char* box;      // "" for none
    int64_t steamID;
    size_t ticketSize;
  } cases[] = {
      {"ok", "", 76561197960287930, 16},
      {"", "Steam DLL loading error\nSteam functionality won't work", 0, 0},
      {"no_http", "Steam DLL loading error\nSteam functionality won't work", 0, 0},
      {"init_fails", "Unable to init STEAM API\nSteam functionality won't work", 0, 0},
      {"logged_off", "You must be logged on to Steam to play/register The Vendrel game", 0, 0},
      {"big_ticket", "", 76561197960287930, kSteamTicketBufferSize},
  };
  r3dLogWrite("cases\n");  // the log opens here, before the folder changes
  for (const Case& c : cases) {
    // Each case in an install folder of its own: a loaded library stays.
    mt::TempDir install;
    ASSERT_EQ(chdir(install.path().c_str()), 0);
    if (*c.variant) mt::WriteFile(install / kSteamApiLibrary, Fake(c.variant));
    gBoxes.clear();
    gSteam.steamID = 0;
    gSteam.authToken.clear();

    InitSteam();
    ASSERT_EQ(chdir(log_.dir().path().c_str()), 0);
    if (*c.box) {
      ASSERT_EQ(gBoxes.size(), 1u) << c.variant;
      EXPECT_EQ(gBoxes[0].text, c.box) << c.variant;
      EXPECT_EQ(gBoxes[0].caption, "Steam Connection") << c.variant;
    } else {
      EXPECT_TRUE(gBoxes.empty()) << c.variant;
    }
    EXPECT_EQ(gSteam.steamID, c.steamID) << c.variant;
    ASSERT_EQ(gSteam.authToken.getSize(), c.ticketSize) << c.variant;
    if (c.ticketSize) {
      EXPECT_EQ(gSteam.authToken.getData()[1], 8) << c.variant;
    }
  }
  const std::string text = log_.Messages();
  EXPECT_NE(text.find("has no SteamHTTP\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Steam is available\n"), std::string::npos) << text;
}

TEST_F(SteamWin32, OnlyTheInstallFoldersCopyIsTaken) {
  // A steam_api64.dll on PATH, and one beside the program, are not taken.
  mt::TempDir elsewhere;
  mt::WriteFile(elsewhere / kSteamApiLibrary, Fake("ok"));
  const char* path = std::getenv("PATH");
  const std::string wider = elsewhere.path() + ";" + (path ? path : "");
  ASSERT_TRUE(SetEnvironmentVariableA("PATH", wider.c_str()));
  EXPECT_FALSE(LoadSteamApi());
  EXPECT_EQ(GetModuleHandleA(kSteamApiLibrary), nullptr);
  if (path) SetEnvironmentVariableA("PATH", path);
}

TEST_F(SteamWin32, WhatTheLibraryNeedsComesFromItsOwnFolder) {
  // needs_dep imports fake_steam_dep.dll, which lies beside this program and
  // in a folder on PATH: neither is searched, so the library does not load.
  char exe[4096];
  ASSERT_TRUE(r3dGetExecutablePath(exe, sizeof(exe)));
  const std::string self = exe;
  const std::string dep = mt::ReadFile(self.substr(0, self.rfind('/') + 1) + "fake_steam_dep.dll");
  ASSERT_FALSE(dep.empty());
  mt::TempDir onPath;
  mt::WriteFile(onPath / "fake_steam_dep.dll", dep);
  const char* path = std::getenv("PATH");
  const std::string wider = onPath.path() + ";" + (path ? path : "");
  ASSERT_TRUE(SetEnvironmentVariableA("PATH", wider.c_str()));
  mt::WriteFile(log_.dir() / kSteamApiLibrary, Fake("needs_dep"));
  EXPECT_FALSE(LoadSteamApi());
  EXPECT_NE(log_.Messages().find("Steam: can't load "), std::string::npos) << log_.Messages();
  if (path) SetEnvironmentVariableA("PATH", path);
  // Beside the library in the install folder it is found.
  mt::WriteFile(log_.dir() / "fake_steam_dep.dll", dep);
  InitSteam();
  EXPECT_TRUE(gBoxes.empty());
  EXPECT_EQ(gSteam.steamID, 76561197960287930);
}

TEST_F(SteamWin32, TheRefreshedCopyIsTheOneLoaded) {
  // An older (here: not loadable) library, read-only, is replaced whole by
  // the carried one, which then loads and starts.
  const std::string carried = Fake("ok");
  mt::WriteFile(log_.dir() / kSteamApiLibrary, "an older library");
  ASSERT_TRUE(SetFileAttributesA((log_.dir() / kSteamApiLibrary).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(RefreshSteamLibrary(reinterpret_cast<const unsigned char*>(carried.data()), carried.size(),
                                kSteamApiLibrary),
            STEAM_REFRESH_WRITTEN);
  EXPECT_EQ(mt::ReadFile(log_.dir() / kSteamApiLibrary), carried);
  EXPECT_EQ(RefreshSteamLibrary(reinterpret_cast<const unsigned char*>(carried.data()), carried.size(),
                                kSteamApiLibrary),
            STEAM_REFRESH_CURRENT);
  InitSteam();
  EXPECT_TRUE(gBoxes.empty());
  EXPECT_EQ(gSteam.steamID, 76561197960287930);
}

// The file behind `path` (volume and file index): a replacement is another.
std::string FileIdentity(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return "";
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
         std::to_string(info.nFileIndexLow);
}

TEST_F(SteamWin32, TheWindowedStartsRefreshPutsTheEmbeddedLibraryInPlace) {
  // This program carries the ok stand-in as "DATA" 200, as a launcher built
  // with a Steam library does.
  ASSERT_TRUE(CarriesSteamApi());
  const std::string carried = Fake("ok");
  const std::string installed = log_.dir() / kSteamApiLibrary;
  RefreshSteamDll();
  EXPECT_TRUE(gBoxes.empty());
  ASSERT_EQ(mt::ReadFile(installed), carried);
  // Current now: the next start leaves the very file in place.
  const std::string identity = FileIdentity(installed);
  ASSERT_FALSE(identity.empty());
  RefreshSteamDll();
  EXPECT_EQ(FileIdentity(installed), identity);
  // And it is the copy that loads and starts.
  InitSteam();
  EXPECT_TRUE(gBoxes.empty());
  EXPECT_EQ(gSteam.steamID, 76561197960287930);
  EXPECT_EQ(log_.Messages().find("carries no"), std::string::npos) << log_.Messages();
}

}  // namespace
