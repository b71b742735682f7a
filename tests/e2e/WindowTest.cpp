// The launcher's real window on a real X display (Xvfb), driven with
// xdotool as a player's mouse and keyboard would drive it, against the
// development stack.
#include "StartGame.h"
#include "UpdateFixture.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr auto npos = std::string::npos;
constexpr int kScreenW = 1280, kScreenH = 1024;

class LauncherWindow : public mt::UpdateScenario {
 protected:
  void SetUp() override {
    UpdateScenario::SetUp();
    ASSERT_TRUE(x_.Started());
    record_ = *tmp_ / "game_record.bin";
    files_ = {{"Morvane.exe", mt::ReadFile(mt::HelperPath("stand_in_game")), true},
              {"Data\\a.dat", mt::NoiseFile(400000, 2)}};
    Publish(1, files_);
    mt::WriteFile(www_ + "/vq/api_getserverinfo.xml",
                  "<info><news><a name=\"Patch notes\" date=\"24.12\" url=\"https://localhost/n\"/></news>"
                  "<ServerInfo status=\"ONLINE\"/></info>");
    const mt::ProcResult added = nginx_->Accounts({"add", "demo"}, "demo-password\n");
    ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
  }

  // Starts the windowed launcher and waits for its login form.
  void StartAndWaitForLogin() {
    mt::ProcOptions o = x_.Options();
    o.cwd = install_;
    o.env["XDG_CONFIG_HOME"] = *tmp_ / "config";
    o.env["MORVANE_GAME_RECORD"] = record_;
    launcher_ = std::make_unique<mt::Background>(std::vector<std::string>{mt::LauncherPath()}, o);
    window_ = x_.FindWindow("Morvane Launcher", std::chrono::seconds(60));
    ASSERT_FALSE(window_.empty()) << launcher_->Err();
    ASSERT_TRUE(mt::WaitUntil([&] { return InstallLog().find("Waiting for login") != npos; },
                              std::chrono::seconds(120)))
        << InstallLog();
  }

  // Types the demo account into the form as a player does (the user name
  // field has the focus on a first run) and waits for the update to be done.
  void LogInAndWaitReady() {
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForLogin());
    ASSERT_EQ(x_.XdoTool({"windowfocus", "--sync", window_, "type", "--delay", "30", "demo"}).exitCode, 0);
    ASSERT_EQ(x_.XdoTool({"key", "Return"}).exitCode, 0);
    ASSERT_EQ(x_.XdoTool({"type", "--delay", "30", "demo-password"}).exitCode, 0);
    ASSERT_EQ(x_.XdoTool({"key", "Return"}).exitCode, 0);
    ASSERT_TRUE(mt::WaitUntil(
        [&] { return InstallLog().find("Making sure extracted files exists - finished") != npos; },
        std::chrono::seconds(120)))
        << InstallLog();
  }

  // Waits until the window shows its dialog with `caption` for the
  // `nth` time (1 for the first).
  void WaitForDialog(const std::string& caption, int nth = 1) {
    ASSERT_TRUE(
        mt::WaitUntil([&] { return mt::CountOf(InstallLog(), "Dialog \"" + caption + "\" shown") >= nth; },
                      std::chrono::seconds(120)))
        << InstallLog();
  }
  // A key pressed in the window, as a player presses it.
  void Key(const std::string& key) {
    ASSERT_EQ(x_.XdoTool({"windowfocus", "--sync", window_, "key", key}).exitCode, 0);
  }
  // The log once `needle` has been written `count` times.
  std::string LogOnce(const std::string& needle, int count = 1) {
    EXPECT_TRUE(
        mt::WaitUntil([&] { return mt::CountOf(InstallLog(), needle) >= count; }, std::chrono::seconds(120)))
        << InstallLog();
    return InstallLog();
  }

  // A click at a point of the window's client area.
  void ClickAt(int x, int y) {
    const mt::WindowGeometry g = Where();
    ASSERT_EQ(x_.XdoTool({"mousemove", "--sync", std::to_string(g.x + x), std::to_string(g.y + y), "sleep",
                          "0.2", "click", "1"})
                  .exitCode,
              0);
  }

  mt::WindowGeometry Where() {
    mt::WindowGeometry g;
    EXPECT_TRUE(x_.Geometry(window_, &g));
    return g;
  }

  // Ends with exit code 0 and the stop lines in the log.
  void ExpectClosedCleanly() {
    EXPECT_EQ(launcher_->Wait(std::chrono::seconds(60)), 0) << launcher_->Err();
    const std::string log = InstallLog();
    EXPECT_NE(log.find("Requested to stop, 0 files in queue"), npos) << log;
    EXPECT_NE(log.find("CUpdater::Stop()"), npos) << log;
    ExpectInstalled(files_, mt::TestBuildVersion(1));
  }

  mt::XServer x_{kScreenW, kScreenH};
  std::vector<mt::BuildFile> files_;
  std::unique_ptr<mt::Background> launcher_;
  std::string window_;
  std::string record_;
};

TEST_F(LauncherWindow, IsCentredTitledAndDraggedByItsStripThenTheCloseControlEndsIt) {
  LogInAndWaitReady();
  const mt::WindowGeometry g = Where();
  EXPECT_EQ(g.width, 785);
  EXPECT_EQ(g.height, 650);
  EXPECT_EQ(g.x, (kScreenW - 785) / 2);
  EXPECT_EQ(g.y, (kScreenH - 650) / 2);
  const std::string title = x_.Title(window_);
  EXPECT_EQ(title.rfind("Morvane Launcher 0.1.0 (", 0), 0u) << title;
  EXPECT_EQ(title.back(), ')') << title;
  // The Steam library is refreshed (here: the build carries none, and says
  // so) before the window is shown.
  const std::string log = InstallLog();
  const size_t refreshed = log.find("This build carries no libsteam_api.so"),
               shown = log.find("Launcher window shown");
  ASSERT_NE(refreshed, npos) << log;
  ASSERT_NE(shown, npos) << log;
  EXPECT_LT(refreshed, shown) << log;

  // Pressed in the strip along the top edge, the window follows the mouse.
  const std::string x0 = std::to_string(g.x + 100), y0 = std::to_string(g.y + 10);
  const std::string x1 = std::to_string(g.x + 160), y1 = std::to_string(g.y + 50);
  ASSERT_EQ(x_.XdoTool({"mousemove", "--sync", x0, y0, "mousedown", "1", "mousemove", "--sync", x1, y1,
                        "mouseup", "1"})
                .exitCode,
            0);
  ASSERT_TRUE(mt::WaitUntil([&] { return Where().x == g.x + 60 && Where().y == g.y + 40; },
                            std::chrono::seconds(30)));

  // The close control in the top-right corner, wherever the window now is.
  const mt::WindowGeometry moved = Where();
  ASSERT_EQ(x_.XdoTool({"mousemove", "--sync", std::to_string(moved.x + 768), std::to_string(moved.y + 14),
                        "sleep", "0.2", "click", "1"})
                .exitCode,
            0);
  ExpectClosedCleanly();
}

TEST_F(LauncherWindow, AltF4EndsIt) {
  LogInAndWaitReady();
  ASSERT_EQ(x_.XdoTool({"windowfocus", "--sync", window_, "key", "alt+F4"}).exitCode, 0);
  ExpectClosedCleanly();
}

// The player's whole run: log in, the update, Play, and the stand-in game
// starts with the login while the launcher ends.
TEST_F(LauncherWindow, LogsInUpdatesAndPlayStartsTheGame) {
  LogInAndWaitReady();
  // Play is offered once the server status says ONLINE.
  ASSERT_TRUE(mt::WaitUntil([&] { return InstallLog().find("Server info fetched") != npos; },
                            std::chrono::seconds(60)))
      << InstallLog();
  ClickAt(628, 551);
  EXPECT_EQ(launcher_->Wait(std::chrono::seconds(60)), 0) << launcher_->Err();
  const std::string log = InstallLog();
  EXPECT_NE(log.find("Starting game"), npos) << log;
  ExpectInstalled(files_, mt::TestBuildVersion(1));

  ASSERT_TRUE(mt::WaitUntil([&] { return mt::FileExists(record_); }, std::chrono::seconds(60)));
  mt::GameRecord game;
  ASSERT_TRUE(mt::ReadGameRecord(record_, &game));
  EXPECT_FALSE(game.token.empty()) << "a login token";
  const std::vector<std::string>& args = game.args;
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "-QXUpdatedOk");
  EXPECT_EQ(args[1], "-QXLogin");
  EXPECT_TRUE(IsLoginMarker(args[2])) << args[2];
}

// A build published after the update and before Play: "Update required".
// Quit ends the run without the game, as it always did.
TEST_F(LauncherWindow, ABuildPublishedBeforePlayAndQuitEndsTheRunWithoutTheGame) {
  LogInAndWaitReady();
  ASSERT_TRUE(mt::WaitUntil([&] { return InstallLog().find("Server info fetched") != npos; },
                            std::chrono::seconds(60)))
      << InstallLog();
  Publish(2, files_);
  ClickAt(628, 551);
  ASSERT_NO_FATAL_FAILURE(WaitForDialog("Update required"));
  ASSERT_NO_FATAL_FAILURE(Key("Escape"));
  const int code = launcher_->Wait(std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << launcher_->Err();
  const std::string log = InstallLog();
  EXPECT_NE(log.find("Play: a newer build is published"), npos) << log;
  EXPECT_NE(log.find("Dialog \"Update required\" answered: Quit"), npos) << log;
  EXPECT_EQ(log.find("Starting game"), npos) << log;
  EXPECT_FALSE(mt::FileExists(record_));
}

// Update instead: the same window brings the archive to the new build and
// offers Play again, which starts the game on it.
TEST_F(LauncherWindow, UpdateAfterUpdateRequiredBringsTheNewBuildAndPlayStartsTheGame) {
  LogInAndWaitReady();
  ASSERT_TRUE(mt::WaitUntil([&] { return InstallLog().find("Server info fetched") != npos; },
                            std::chrono::seconds(60)))
      << InstallLog();
  const std::vector<mt::BuildFile> next = {
      files_[0], {"Data\\a.dat", mt::NoiseFile(300000, 7)}, {"Data\\new.dat", mt::NoiseFile(50000, 8)}};
  Publish(2, next);
  ClickAt(628, 551);
  ASSERT_NO_FATAL_FAILURE(WaitForDialog("Update required"));
  ASSERT_NO_FATAL_FAILURE(Key("Return"));
  LogOnce("Making sure extracted files exists - finished", 2);
  ClickAt(628, 551);
  EXPECT_EQ(launcher_->Wait(std::chrono::seconds(60)), 0) << launcher_->Err();
  const std::string log = InstallLog();
  EXPECT_NE(log.find("Updating to the newer build"), npos) << log;
  EXPECT_NE(log.find("Starting game"), npos) << log;
  ExpectInstalled(next, mt::TestBuildVersion(2));
  EXPECT_TRUE(mt::WaitUntil([&] { return mt::FileExists(record_); }, std::chrono::seconds(60)));
}

// An update that fails after the login: the "Error" dialog in the window.
// Quit ends the run without the game.
TEST_F(LauncherWindow, AFailedUpdateAndQuitEndTheRunWithoutTheGame) {
  mt::WriteFile(www_ + "/vq/data/vq.xml",
                mt::BuildDescriptorXml(mt::TestBuildVersion(2), "https://localhost:8443/vq/data/missing"));
  ASSERT_NO_FATAL_FAILURE(StartAndWaitForLogin());
  ASSERT_EQ(x_.XdoTool({"windowfocus", "--sync", window_, "type", "--delay", "30", "demo"}).exitCode, 0);
  ASSERT_EQ(x_.XdoTool({"key", "Tab", "type", "--delay", "30", "demo-password"}).exitCode, 0);
  ASSERT_EQ(x_.XdoTool({"key", "Return"}).exitCode, 0);
  ASSERT_NO_FATAL_FAILURE(WaitForDialog("Error"));
  ASSERT_NO_FATAL_FAILURE(Key("Escape"));
  EXPECT_EQ(launcher_->Wait(std::chrono::seconds(60)), 0) << launcher_->Err();
  const std::string log = InstallLog();
  EXPECT_NE(log.find("FailUpdate: "), npos) << log;
  EXPECT_NE(log.find("Dialog \"Error\" answered: Quit"), npos) << log;
  EXPECT_EQ(log.find("Starting game"), npos) << log;
  EXPECT_FALSE(mt::FileExists(record_));
}

// The content server loses part of the build in the middle of the update:
// the "Error" dialog offers Retry, and once the files are back Retry
// finishes the update in the same window, fetching only what was missing.
TEST_F(LauncherWindow, RetryAfterAFailedUpdateFinishesItWithoutFetchingAnythingTwice) {
  const std::vector<mt::BuildFile> inc = {{"Data\\b.dat", mt::NoiseFile(90000, 3)}};
  std::vector<mt::BuildFile> all = files_;
  all.push_back(inc[0]);
  Publish(1, all, inc);
  // The incremental archive's volume is gone: its blocks cannot be had.
  const std::string volume = ArchiveBase(1, true) + "_01.bin", away = volume + ".away";
  std::filesystem::rename(volume, away);

  ASSERT_NO_FATAL_FAILURE(StartAndWaitForLogin());
  ASSERT_EQ(x_.XdoTool({"windowfocus", "--sync", window_, "type", "--delay", "30", "demo"}).exitCode, 0);
  ASSERT_EQ(x_.XdoTool({"key", "Tab", "type", "--delay", "30", "demo-password"}).exitCode, 0);
  ASSERT_EQ(x_.XdoTool({"key", "Return"}).exitCode, 0);
  ASSERT_NO_FATAL_FAILURE(WaitForDialog("Error"));
  EXPECT_NE(InstallLog().find("FailUpdate: Failed to download update files, please try again later"), npos)
      << InstallLog();

  std::filesystem::rename(away, volume);
  ASSERT_NO_FATAL_FAILURE(Key("Return"));  // Retry
  LogOnce("Making sure extracted files exists - finished");
  const std::string log = InstallLog();
  EXPECT_NE(log.find("Dialog \"Error\" answered: Retry"), npos) << log;
  EXPECT_NE(log.find("Running the update again"), npos) << log;
  ExpectInstalled(all, mt::TestBuildVersion(1));

  // Every block the first round stored was fetched once: the full
  // archive's block requests were all answered once, whatever the rounds.
  std::map<std::string, int> fetched;
  std::istringstream lines(nginx_->AccessLog());
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m,
                          std::regex("\"GET (/vq/data/b1/VQ_01\\.bin) HTTP/1\\.1\" 206 \\d+ \"([^\"]+)\"")))
      ++fetched[m[2]];
  }
  EXPECT_EQ(fetched.size(), files_.size()) << nginx_->AccessLog();
  for (const auto& [range, times] : fetched) EXPECT_EQ(times, 1) << range;

  // The window stays for Play; the close control ends it as ever.
  ClickAt(768, 14);
  EXPECT_EQ(launcher_->Wait(std::chrono::seconds(60)), 0) << launcher_->Err();
}

// The update fails while other blocks are still coming in, slowly: Retry
// does not wait for them, their transfers end with the failed round.
TEST_F(LauncherWindow, RetryEndsTheTransfersTheFailedRoundStillHad) {
  const std::vector<mt::BuildFile> inc = {{"Data\\b.dat", mt::NoiseFile(90000, 3)}};
  std::vector<mt::BuildFile> all = files_;
  all.push_back(inc[0]);
  mt::FlakyFolder slow(www_);
  const std::string volume = "/vq/data/b1/VQ_01.bin";
  // Far longer than the failure takes: only an ended transfer lets go.
  slow.SetDelay(volume, 20000);
  Publish(1, all, inc, slow.Url("/vq/data/b1/VQ"));
  const std::string incVolume = ArchiveBase(1, true) + "_01.bin", away = incVolume + ".away";
  std::filesystem::rename(incVolume, away);

  ASSERT_NO_FATAL_FAILURE(StartAndWaitForLogin());
  ASSERT_EQ(x_.XdoTool({"windowfocus", "--sync", window_, "type", "--delay", "30", "demo"}).exitCode, 0);
  ASSERT_EQ(x_.XdoTool({"key", "Tab", "type", "--delay", "30", "demo-password"}).exitCode, 0);
  ASSERT_EQ(x_.XdoTool({"key", "Return"}).exitCode, 0);
  ASSERT_NO_FATAL_FAILURE(WaitForDialog("Error"));
  std::filesystem::rename(away, incVolume);
  slow.SetDelay(volume, 0);
  ASSERT_NO_FATAL_FAILURE(Key("Return"));  // Retry
  const std::string log = LogOnce("Building update list - finished", 2);
  // Both slow blocks were given up by the round's end, before the new round.
  const size_t second = log.find("Running the update again");
  ASSERT_NE(second, npos) << log;
  EXPECT_EQ(
      mt::CountOf(log.substr(second, log.find("Building update list", second) - second), "transfer aborted"),
      2)
      << log;
  LogOnce("Making sure extracted files exists - finished");
  ExpectInstalled(all, mt::TestBuildVersion(1));
  ClickAt(768, 14);
  EXPECT_EQ(launcher_->Wait(std::chrono::seconds(60)), 0) << launcher_->Err();
}

// The published file list cannot be had at first: Retry loads it again
// once it is back and the update ends in the same window.
TEST_F(LauncherWindow, RetryAfterTheFileListCouldNotBeHadLoadsItAgain) {
  const std::string list = ArchiveBase(1) + "_00.bin", away = list + ".away";
  std::filesystem::rename(list, away);
  ASSERT_NO_FATAL_FAILURE(StartAndWaitForLogin());
  ASSERT_EQ(x_.XdoTool({"windowfocus", "--sync", window_, "type", "--delay", "30", "demo"}).exitCode, 0);
  ASSERT_EQ(x_.XdoTool({"key", "Tab", "type", "--delay", "30", "demo-password"}).exitCode, 0);
  ASSERT_EQ(x_.XdoTool({"key", "Return"}).exitCode, 0);
  ASSERT_NO_FATAL_FAILURE(WaitForDialog("Error"));
  EXPECT_NE(InstallLog().find("FailUpdate: There was a problem downloading from CDN server"), npos)
      << InstallLog();

  std::filesystem::rename(away, list);
  ASSERT_NO_FATAL_FAILURE(Key("Return"));  // Retry
  LogOnce("Making sure extracted files exists - finished");
  ExpectInstalled(files_, mt::TestBuildVersion(1));
  ClickAt(768, 14);
  EXPECT_EQ(launcher_->Wait(std::chrono::seconds(60)), 0) << launcher_->Err();
}

// The self-check given up (the launcher descriptor is not there): Retry
// runs it again once the descriptor is back, and the run goes on to the
// login in the same window.
TEST_F(LauncherWindow, RetryAfterAFailedSelfCheckGoesOnToTheLogin) {
  const std::string descriptor = www_ + "/vq/updater/vqupd.xml", away = descriptor + ".away";
  std::filesystem::rename(descriptor, away);
  mt::ProcOptions o = x_.Options();
  o.cwd = install_;
  o.env["XDG_CONFIG_HOME"] = *tmp_ / "config";
  launcher_ = std::make_unique<mt::Background>(std::vector<std::string>{mt::LauncherPath()}, o);
  window_ = x_.FindWindow("Morvane Launcher", std::chrono::seconds(60));
  ASSERT_FALSE(window_.empty()) << launcher_->Err();
  ASSERT_NO_FATAL_FAILURE(WaitForDialog("Error"));
  EXPECT_EQ(InstallLog().find("Waiting for login"), npos);

  std::filesystem::rename(away, descriptor);
  ASSERT_NO_FATAL_FAILURE(Key("Return"));  // Retry
  const std::string log = LogOnce("Waiting for login");
  EXPECT_NE(log.find("Running the update again"), npos) << log;
  EXPECT_EQ(launcher_->Wait(std::chrono::milliseconds(0)), -1) << "the same launcher goes on";
  ClickAt(768, 14);
  EXPECT_EQ(launcher_->Wait(std::chrono::seconds(60)), 0) << launcher_->Err();
}

// A second launcher started while the first one runs ends at once, silently,
// and the first one's window comes to the front.
TEST_F(LauncherWindow, ASecondLauncherRaisesTheFirstOnesWindow) {
  ASSERT_NO_FATAL_FAILURE(StartAndWaitForLogin());
  // Another program's window over it.
  mt::Background cover({"/usr/bin/xmessage", "-geometry", "900x700+150+100", "a window over the launcher"},
                       x_.Options());
  ASSERT_TRUE(mt::WaitUntil([&] { return x_.TopWindowName() == "xmessage"; }, std::chrono::seconds(30)))
      << x_.TopWindowName() << cover.Err();

  mt::ProcOptions o = x_.Options();
  o.cwd = install_;
  o.env["XDG_CONFIG_HOME"] = *tmp_ / "config";
  const mt::ProcResult second = mt::Run({mt::LauncherPath()}, o);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(mt::WaitUntil([&] { return x_.TopWindowName().rfind("Morvane Launcher", 0) == 0; },
                            std::chrono::seconds(30)))
      << x_.TopWindowName();
  EXPECT_EQ(launcher_->Wait(std::chrono::milliseconds(0)), -1) << "the first launcher must go on";
}

}  // namespace
