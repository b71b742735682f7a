// The launcher's real window on a real X display (Xvfb), driven with
// xdotool as a player's mouse and keyboard would drive it, against the
// development stack.
#include "UpdateFixture.h"
#include "XServer.h"

#include <gtest/gtest.h>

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
    files_ = {{"Morvane.exe", "#!/bin/sh\n" + mt::TextFile(20000, 1), true},
              {"Data\\a.dat", mt::NoiseFile(400000, 2)}};
    Publish(1, files_);
  }

  // Starts the windowed launcher and waits for its window and for the
  // update to be done (the window then waits for Play).
  void StartAndWaitReady() {
    mt::ProcOptions o = x_.Options();
    o.cwd = install_;
    o.env["XDG_CONFIG_HOME"] = *tmp_ / "config";
    launcher_ = std::make_unique<mt::Background>(std::vector<std::string>{mt::LauncherPath()}, o);
    window_ = x_.FindWindow("Morvane Launcher", std::chrono::seconds(60));
    ASSERT_FALSE(window_.empty()) << launcher_->Err();
    ASSERT_TRUE(mt::WaitUntil(
        [&] { return InstallLog().find("Making sure extracted files exists - finished") != npos; },
        std::chrono::seconds(120)))
        << InstallLog();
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
};

TEST_F(LauncherWindow, IsCentredTitledAndDraggedByItsStripThenTheCloseControlEndsIt) {
  StartAndWaitReady();
  const mt::WindowGeometry g = Where();
  EXPECT_EQ(g.width, 785);
  EXPECT_EQ(g.height, 650);
  EXPECT_EQ(g.x, (kScreenW - 785) / 2);
  EXPECT_EQ(g.y, (kScreenH - 650) / 2);
  const std::string title = x_.Title(window_);
  EXPECT_EQ(title.rfind("Morvane Launcher 0.1.0 (", 0), 0u) << title;
  EXPECT_EQ(title.back(), ')') << title;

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
  StartAndWaitReady();
  ASSERT_EQ(x_.XdoTool({"windowfocus", "--sync", window_, "key", "alt+F4"}).exitCode, 0);
  ExpectClosedCleanly();
}

// A second launcher started while the first one runs ends at once, silently,
// and the first one's window comes to the front.
TEST_F(LauncherWindow, ASecondLauncherRaisesTheFirstOnesWindow) {
  StartAndWaitReady();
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
