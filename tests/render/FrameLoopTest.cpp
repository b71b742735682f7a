// The frame loop on the headless window over an updater whose main sequence
// the test scripts: a failed update's Retry and Quit, the update to a newer
// build after Play, and a box of the updater's thread over the screen.
#include "Dialog.h"
#include "FrameLoop.h"
#include "ScreenTestEnv.h"
#include "UpdaterTestSeam.h"
#include "r3dPlatform.h"

#include <atomic>
#include <functional>

namespace {

// Fails its first run with the downloads' text; every later run offers Play
// and goes round again when asked.
class ScriptedUpdater : public CUpdater {
 public:
  std::atomic<int> runs{0};
  std::atomic<int> rounds{0};
  std::atomic<bool> failWithBox{false};

 protected:
  void MainSequence() override {
    CUpdaterTestSeam in(*this);
    in.status() = STATUS_Updating;
    in.serverInfo().SetStatus("ONLINE");
    in.serverInfo().SetState(ServerInfo::STATE_Fetched);
    if (runs++ == 0) {
      // A box of the sequence's own, then the failure.
      if (failWithBox) r3dMessageBox("Can't extract file Morvane.exe", "Updater", R3D_MB_ICONWARNING);
      in.FailUpdate("Failed to download update files, please try again later");
    }
    for (;;) {
      ++rounds;
      in.WaitReadyToPlay();
    }
  }
};

class FrameLoopTest : public st::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
    setenv("XDG_CONFIG_HOME", (tmp_ / "config").c_str(), 1);
    r3dResetStop();
    gQuitRequested = false;
    DismissAllDialogs();
    UseInWindowMessageBoxes();
  }
  void TearDown() override {
    u_.Stop();
    DismissAllDialogs();
    r3dSetMessageBoxPresenter(nullptr);
    r3dResetStop();
    gQuitRequested = false;
    ScreenTest::TearDown();
  }

  // Frames until `done` holds or the loop ends; the minute only turns a
  // wait that never ends into a failure.
  bool FramesUntil(const std::function<bool()>& done) {
    return mt::WaitUntil([&] { return !loop_.Frame() || done(); }, std::chrono::seconds(60)) && done();
  }
  // One frame in which the player presses `key`.
  bool Press(int key) {
    return loop_.Frame([key] { gCharQueue.Push(key); });
  }
  // One frame with a click at (x, y).
  bool ClickAt(int x, int y) {
    return loop_.Frame([x, y] {
      gMouseX = x;
      gMouseY = y;
      gMouseClicked = 1;
    });
  }

  ScriptedUpdater u_;
  FrameLoop loop_{u_};
};

TEST_F(FrameLoopTest, RetryAfterAFailedUpdateRunsItAgainInTheWindowUntilPlayIsOffered) {
  u_.Start();
  ASSERT_TRUE(FramesUntil([&] { return loop_.FailureDialog() != nullptr; }));
  const DialogContent& content = OpenDialog()->Content();
  EXPECT_EQ(content.caption, "Error");
  EXPECT_EQ(content.text,
            "There was a problem updating the game\n'Failed to download update files, please try again "
            "later'\n\nPlease retry later");
  ASSERT_EQ(content.buttons.size(), 2u);
  EXPECT_EQ(content.buttons[0].label, "Retry");
  EXPECT_EQ(content.buttons[1].label, "Quit");
  // The window stays while the player reads it.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop_.Frame());

  ASSERT_TRUE(Press(KEY_Enter));  // Retry
  ASSERT_TRUE(FramesUntil([&] { return u_.View().result == CUpdater::RES_Ok; }));
  EXPECT_EQ(u_.runs, 2);
  EXPECT_EQ(u_.View().error, "");
  EXPECT_EQ(loop_.End(), LOOP_Running);
  EXPECT_EQ(OpenDialog(), nullptr);
}

TEST_F(FrameLoopTest, QuitAfterAFailedUpdateEndsTheLoopWithTheFailureTold) {
  u_.Start();
  ASSERT_TRUE(FramesUntil([&] { return loop_.FailureDialog() != nullptr; }));
  EXPECT_FALSE(Press(KEY_Escape));
  EXPECT_EQ(loop_.End(), LOOP_FailureTold);
  EXPECT_EQ(u_.runs, 1);
  EXPECT_EQ(u_.View().result, CUpdater::RES_Failed);
}

TEST_F(FrameLoopTest, TheSequencesOwnBoxComesFirstAndTheRetryWaitsForIt) {
  u_.failWithBox = true;
  u_.Start();
  ASSERT_TRUE(FramesUntil([] { return OpenDialog() != nullptr; }));
  EXPECT_EQ(OpenDialog()->Content().caption, "Updater");
  // The failure is set only after the box: no Retry offered meanwhile.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop_.Frame());
  EXPECT_EQ(loop_.FailureDialog(), nullptr);
  ASSERT_TRUE(Press(KEY_Enter));
  ASSERT_TRUE(FramesUntil([&] { return loop_.FailureDialog() != nullptr; }));
  ASSERT_TRUE(Press(KEY_Enter));  // Retry
  ASSERT_TRUE(FramesUntil([&] { return u_.View().result == CUpdater::RES_Ok; }));
  EXPECT_EQ(u_.runs, 2);
}

TEST_F(FrameLoopTest, UpdateAfterUpdateRequiredGoesRoundAgainAndOffersPlayAtItsEnd) {
  u_.Start();
  ASSERT_TRUE(FramesUntil([&] { return loop_.FailureDialog() != nullptr; }));
  ASSERT_TRUE(Press(KEY_Enter));
  ASSERT_TRUE(FramesUntil([&] { return u_.View().result == CUpdater::RES_Ok; }));
  EXPECT_EQ(u_.rounds, 1);

  // The Play check's outcome, as its thread would leave it.
  CUpdaterTestSeam(u_).playCheck() = CUpdater::PLAY_NewBuild;
  ASSERT_TRUE(FramesUntil([] { return OpenDialog() != nullptr; }));
  EXPECT_EQ(OpenDialog()->Content().caption, "Update required");
  // Update, with the mouse: the first (lit) button.
  r3dBeginFrame();
  DrawOpenDialog();
  const rt::Frame f = rt::Read();
  rt::Ink update;
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x)
      if (f.At(x, y) == 0xCF7A3E) {
        update.left = std::min(update.left, x);
        update.right = std::max(update.right, x);
        update.top = std::min(update.top, y);
        update.bottom = std::max(update.bottom, y);
      }
  ASSERT_TRUE(update.Any());
  ASSERT_TRUE(ClickAt((update.left + update.right) / 2, update.bottom));
  ASSERT_TRUE(FramesUntil([&] { return u_.rounds == 2; }));
  ASSERT_TRUE(FramesUntil([&] { return u_.View().result == CUpdater::RES_Ok; }));
  EXPECT_FALSE(gQuitRequested);
  EXPECT_EQ(u_.View().playCheck, CUpdater::PLAY_Idle);
  EXPECT_EQ(loop_.End(), LOOP_Running);
  EXPECT_EQ(OpenDialog(), nullptr);
  EXPECT_FALSE(loop_.Ui().playOutcomeHandled) << "a later check's outcome is told afresh";
}

TEST_F(FrameLoopTest, TheCloseControlStaysLiveOverADialogAndLetsGoOfIt) {
  u_.Start();
  ASSERT_TRUE(FramesUntil([&] { return loop_.FailureDialog() != nullptr; }));
  EXPECT_FALSE(ClickAt(768, 14));
  EXPECT_EQ(loop_.End(), LOOP_Closed);
  EXPECT_EQ(OpenDialog(), nullptr);
  EXPECT_EQ(u_.View().result, CUpdater::RES_Stopped);
}

}  // namespace
