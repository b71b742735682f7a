// The Steam client library: the refresh of the install folder's copy, and
// loading it and reading the user with stand-in libraries the tests build.
#include "LogCapture.h"
#include "SteamAPI.h"
#include "r3d.h"
#include "r3dFSCompress.h"
#include "r3dPlatform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Keeps its own copies of both strings, so a test can compare them after the code that showed the
// box has returned.
struct Box {
  std::string text, caption;
};
// Lives outside the fixture because RecordBox is a free function with no object to store into.
// SetUp empties it, and the table test empties it again for each row.
std::vector<Box> gBoxes;
// Presses OK at once, so code that shows a box runs on without a user. The type of the box is not
// recorded.
bool RecordBox(const char* text, const char* caption, unsigned, int* button) {
  gBoxes.push_back({text, caption});
  *button = R3D_IDOK;
  return true;
}

class SteamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gBoxes.clear();
    r3dSetMessageBoxPresenter(&RecordBox);
  }
  // Without this, RecordBox would stay installed for whatever test runs next in the same process.
  void TearDown() override { r3dSetMessageBoxPresenter(nullptr); }
  // The full path for the test's own file work. RefreshSteamLibrary gets the bare name instead,
  // which resolves to the same file because the install folder is the current directory.
  std::string Lib() const { return log_.dir() / kSteamApiLibrary; }
  mt::LogCapture log_;  // the install folder is the current directory
};

TEST_F(SteamTest, RefreshWritesAFreshFolderAndReplacesAReadOnlyCopy) {
  const std::string carried = mt::Noise(3000, 1);
  const auto* bytes = reinterpret_cast<const unsigned char*>(carried.data());

  EXPECT_EQ(RefreshSteamLibrary(bytes, carried.size(), kSteamApiLibrary), STEAM_REFRESH_WRITTEN);
  EXPECT_EQ(mt::ReadFile(Lib()), carried);
  // The second call finds the bytes the first one wrote and must report that nothing was due.
  EXPECT_EQ(RefreshSteamLibrary(bytes, carried.size(), kSteamApiLibrary), STEAM_REFRESH_CURRENT);

  mt::WriteFile(Lib(), "an older library");
  // Mode 0444 keeps an ordinary user from opening the old copy for writing, yet the refresh has to
  // succeed and leave no ".vqpart" file behind.
  ASSERT_EQ(chmod(Lib().c_str(), 0444), 0);
  EXPECT_EQ(RefreshSteamLibrary(bytes, carried.size(), kSteamApiLibrary), STEAM_REFRESH_WRITTEN);
  EXPECT_EQ(mt::ReadFile(Lib()), carried);
  EXPECT_FALSE(mt::FileExists(Lib() + ".vqpart"));
  EXPECT_TRUE(gBoxes.empty());
}

TEST_F(SteamTest, RefreshGoesByTheChecksumAlone) {
  // Four bytes made so that the shorter file has the carried bytes' CRC-32.
  const std::string carried = "the library the launcher carries";
  const std::string onDisk = std::string("a shorter copy") + "\x59\xf9\xd7\x67";
  // Guards the premise: if either text is edited, the four bytes must be worked out again, or the
  // refresh below would see two different checksums.
  ASSERT_EQ(r3dCRC32(onDisk.data(), onDisk.size()), r3dCRC32(carried.data(), carried.size()));
  mt::WriteFile(Lib(), onDisk);
  EXPECT_EQ(RefreshSteamLibrary(reinterpret_cast<const unsigned char*>(carried.data()), carried.size(),
                                kSteamApiLibrary),
            STEAM_REFRESH_CURRENT);
  // The 18 bytes on disk stay although the carried library has 32: neither length nor content is
  // compared once the checksums agree.
  EXPECT_EQ(mt::ReadFile(Lib()), onDisk);
}

TEST_F(SteamTest, AFifoInTheLibrarysPlaceIsReplaced) {
  ASSERT_EQ(mkfifo(Lib().c_str(), 0755), 0);
  const std::string carried = mt::Noise(100, 3);
  EXPECT_EQ(RefreshSteamLibrary(reinterpret_cast<const unsigned char*>(carried.data()), carried.size(),
                                kSteamApiLibrary),
            STEAM_REFRESH_WRITTEN);
  // lstat looks at the name itself, so a symbolic link left in the FIFO's place would not pass as
  // a regular file.
  struct stat st = {};
  ASSERT_EQ(lstat(Lib().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(mt::ReadFile(Lib()), carried);
}

TEST_F(SteamTest, AFailedRefreshKeepsTheOldFileAndSaysSo) {
  mt::WriteFile(Lib(), "old");
  const std::string carried = mt::Noise(100, 2);
  // The new file cannot be made beside the old one (whatever the rights).
  ASSERT_EQ(mkdir((Lib() + ".vqpart").c_str(), 0700), 0);
  // With a file in it the folder can't be cleared away by a plain unlink or rmdir, so the name
  // stays blocked.
  mt::WriteFile(Lib() + ".vqpart/x", "x");
  const SteamRefreshResult result = RefreshSteamLibrary(
      reinterpret_cast<const unsigned char*>(carried.data()), carried.size(), kSteamApiLibrary);
  EXPECT_EQ(result, STEAM_REFRESH_FAILED);
  EXPECT_EQ(mt::ReadFile(Lib()), "old");
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].text, std::string("Can not update ") + kSteamApiLibrary);
  EXPECT_EQ(gBoxes[0].caption, "Warning");
}

TEST_F(SteamTest, InitSteamWithEachKindOfLibrary) {
  // Rows that expect a box also expect id 0 and an empty ticket: a failure at any stage must leave
  // no half-read user.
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
      // A library that claims more than the buffer holds.
      {"big_ticket", "", 76561197960287930, kSteamTicketBufferSize},
      // The loader would wait in a FIFO for a writer that never comes.
      {"fifo", "Steam DLL loading error\nSteam functionality won't work", 0, 0},
  };
  r3dLogWrite("cases\n");  // the log opens here, before the folder changes
  for (const Case& c : cases) {
    mt::TempDir install;
    ASSERT_EQ(chdir(install.path().c_str()), 0);
    if (std::string(c.variant) == "fifo")
      ASSERT_EQ(mkfifo((install / kSteamApiLibrary).c_str(), 0755), 0);
    else if (*c.variant)
      mt::WriteFile(install / kSteamApiLibrary, mt::ReadFile(std::string(MORVANE_FAKE_STEAM_DIR) +
                                                             "/libfake_steam_" + c.variant + ".so"));
    gBoxes.clear();
    // gSteam is global: after the "ok" row it holds an id and 16 ticket bytes, which must not be
    // mistaken for the result of the next row.
    gSteam.steamID = 0;
    gSteam.authToken.clear();

    InitSteam();
    // Leaves the folder before the checks, since a failing ASSERT returns at once and the TempDir
    // is removed when the row ends.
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
    // An empty token has no byte 1 to look at. For the others a nonzero byte shows that the buffer
    // was filled and not just sized.
    if (c.ticketSize) {
      EXPECT_EQ(gSteam.authToken.getData()[1], 8) << c.variant;
    }
  }
  const std::string text = log_.Messages();
  EXPECT_NE(text.find("has no SteamHTTP\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Steam is available\n"), std::string::npos) << text;
}

TEST_F(SteamTest, TheLibraryIsLoadedFromTheInstallFolderOnly) {
  // A library of that name elsewhere on the search path is not taken.
  mt::TempDir elsewhere;
  mt::WriteFile(elsewhere / kSteamApiLibrary,
                mt::ReadFile(std::string(MORVANE_FAKE_STEAM_DIR) + "/libfake_steam_ok.so"));
  setenv("LD_LIBRARY_PATH", elsewhere.path().c_str(), 1);
  EXPECT_FALSE(LoadSteamApi());
  // The same bytes now load from the install folder, so the refusal above was about the place and
  // not about the library.
  mt::WriteFile(Lib(), mt::ReadFile(elsewhere / kSteamApiLibrary));
  EXPECT_TRUE(LoadSteamApi());
}

}  // namespace
