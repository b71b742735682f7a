// The names of the launcher's own files in the install folder, which no
// published file may take.
#include "BuildSettings.h"
#include "InstallNames.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
  const char* name;
  bool reserved;
};

}  // namespace

TEST(InstallNames, LauncherFilesAreReservedAtTheTopLevelOnly) {
  const NameCase cases[] = {
      // The archive's list and volumes, their temporary files, the lock.
      {"VQ_00.bin", true},
      {"vq_00.BIN", true},
      {"VQ_01.bin", true},
      {"VQ_64.bin", true},
      {"VQ_00.bin.tmp", true},
      {"VQ_17.bin.tmp", true},
      {"VQ_03.bin.anything", true},
      {"VQ.lock", true},
      {"vq.LOCK", true},
      {"VQ_00.bin\\inside.dat", true},  // a folder there would block the list
      {"VQ_65.bin", false},             // past the last volume number
      {"VQ_0.bin", false},
      {"VQ_00.binx", false},
      {"VQ_00.bi", false},
      {"VQ_aa.bin", false},
      {"VQ.lockx", false},
      {"VQX_00.bin", false},
      {"XVQ_00.bin", false},
      {"VQ", false},
      // The log, the write probe, the survey memory, Steam.
      {"r3dlog.txt", true},
      {"R3DLOG.TXT", true},
      {"r3dLog.txt\\x", true},
      {"test.bin", true},
      {"survey.info", true},
      {"libsteam_api.so", true},
      {"steam_api.dll", true},
      {"Steam_API.DLL", true},
      // The launcher program and its self-update copy.
      {"morvane-launcher", true},
      {"Morvane-Launcher", true},
      {"morvane-launcher.new.exe", true},
      {"Vendrel Launcher", true},
      {"vendrel launcher.NEW.EXE", true},
      {"morvane-launcher.exe", false},
      {"Vendrel Launcher.new", false},
      // Temporary files of plain copies, in any folder.
      {"Morvane.exe.vqpart", true},
      {"Data\\maps\\a.dat.VQPART", true},
      {"Data\\x.vqpart\\y", true},
      {".vqpart", true},
      {"Data\\vqpart", false},
      // The same names further down are the game's own business.
      {"Data\\VQ_00.bin", false},
      {"Data\\r3dlog.txt", false},
      {"Data/morvane-launcher", false},
      {"Bin\\steam_api.dll", false},
      {"Morvane.exe", false},
      {"Data\\maps\\a.dat", false},
      {"", false},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(IsReservedInstallName(c.name, "VQ", "Vendrel Launcher"), c.reserved) << c.name;
}

TEST(InstallNames, FollowsTheBaseNameAndLauncherName) {
  const NameCase cases[] = {
      {"Game_00.bin", true}, {"Game_12.bin.tmp", true}, {"Game.lock", true},      {"VQ_00.bin", false},
      {"VQ.lock", false},    {"run.sh", true},          {"run.sh.new.exe", true}, {"morvane-launcher", true},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(IsReservedInstallName(c.name, "Game", "run.sh"), c.reserved) << c.name;
  // Without a launcher name only the built-in one is kept.
  EXPECT_FALSE(IsReservedInstallName("run.sh", "Game", ""));
  EXPECT_FALSE(IsReservedInstallName(".new.exe", "Game", ""));
  EXPECT_TRUE(IsReservedInstallName("morvane-launcher.new.exe", "Game", ""));
}

TEST(InstallNames, ThisBuildUsesItsOwnSettings) {
  const std::string list = std::string(gArchiveBaseName) + "_00.bin";
  EXPECT_TRUE(IsLauncherOwnedName(list.c_str()));
  EXPECT_TRUE(IsLauncherOwnedName(gLauncherExeName));
  EXPECT_FALSE(IsLauncherOwnedName(gGameExeName));
}
