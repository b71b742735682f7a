// The launcher's real window on a real X display (Xvfb), driven with
// xdotool as a player's mouse and keyboard would drive it, against the
// development stack.
#include "StartGame.h"
#include "UpdateFixture.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <regex>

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

  // OK on the message box with `caption`, as a player presses it: the
  // button sits in the middle of the box's lowest part.
  void PressOk(const std::string& caption) {
    std::string box;
    ASSERT_TRUE(mt::WaitUntil(
        [&] {
          const mt::ProcResult r = mt::Run({"/usr/bin/xwininfo", "-name", caption}, x_.Options());
          std::smatch m;
          if (r.exitCode != 0 || !std::regex_search(r.out, m, std::regex("Window id: (0x[0-9a-f]+)")))
            return false;
          box = m[1];
          return true;
        },
        std::chrono::seconds(60)))
        << InstallLog();
    mt::WindowGeometry b;
    ASSERT_TRUE(x_.Geometry(box, &b));
    ASSERT_EQ(x_.XdoTool({"mousemove", "--sync", std::to_string(b.x + b.width / 2),
                          std::to_string(b.y + b.height - 24), "sleep", "0.2", "click", "1"})
                  .exitCode,
              0);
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

// A build published after the update and before Play: no game, the run ends.
TEST_F(LauncherWindow, ABuildPublishedBeforePlayEndsTheRunWithoutTheGame) {
  LogInAndWaitReady();
  ASSERT_TRUE(mt::WaitUntil([&] { return InstallLog().find("Server info fetched") != npos; },
                            std::chrono::seconds(60)))
      << InstallLog();
  Publish(2, files_);
  ClickAt(628, 551);
  ASSERT_TRUE(mt::WaitUntil([&] { return InstallLog().find("Play: a newer build is published") != npos; },
                            std::chrono::seconds(60)))
      << InstallLog();
  ASSERT_NO_FATAL_FAILURE(PressOk("Update required"));
  const int code = launcher_->Wait(std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << launcher_->Err();
  const std::string log = InstallLog();
  EXPECT_NE(log.find("Requested to stop"), npos) << log;
  EXPECT_EQ(log.find("Starting game"), npos) << log;
  EXPECT_FALSE(mt::FileExists(record_));
}

// An update that fails after the login: its "Error" box, then the end of
// the run without the game.
TEST_F(LauncherWindow, AFailedUpdateShowsItsBoxAndStartsNoGame) {
  mt::WriteFile(www_ + "/vq/data/vq.xml",
                mt::BuildDescriptorXml(mt::TestBuildVersion(2), "https://localhost:8443/vq/data/missing"));
  ASSERT_NO_FATAL_FAILURE(StartAndWaitForLogin());
  ASSERT_EQ(x_.XdoTool({"windowfocus", "--sync", window_, "type", "--delay", "30", "demo"}).exitCode, 0);
  ASSERT_EQ(x_.XdoTool({"key", "Tab", "type", "--delay", "30", "demo-password"}).exitCode, 0);
  ASSERT_EQ(x_.XdoTool({"key", "Return"}).exitCode, 0);
  ASSERT_NO_FATAL_FAILURE(PressOk("Error"));
  EXPECT_EQ(launcher_->Wait(std::chrono::seconds(60)), 0) << launcher_->Err();
  const std::string log = InstallLog();
  EXPECT_NE(log.find("FailUpdate: "), npos) << log;
  EXPECT_EQ(log.find("Starting game"), npos) << log;
  EXPECT_FALSE(mt::FileExists(record_));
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
