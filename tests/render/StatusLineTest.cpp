// The status line every screen ends with, drawn with the launcher's own skin
// and fonts and checked on the read-back frame.
#include "FrameLoop.h"
#include "RenderTestEnv.h"
#include "ScreenTestEnv.h"
#include "Skin.h"

#include <gtest/gtest.h>

namespace {

class StatusLine : public st::ScreenTest {
 protected:
  // The frame of the splash with the status line of `view`.
  static rt::Frame Draw(const CUpdater::Snapshot& view) {
    r3dBeginFrame();
    DrawBackground(CUpdater::STATUS_Checking);
    DrawStatusLine(view);
    return rt::Read();
  }

  // The pixels of the bar's rows that differ between two frames.
  static rt::Ink BarDifference(const rt::Frame& a, const rt::Frame& b) {
    rt::Ink ink;
    for (int y = 600; y < 640; ++y)
      for (int x = 0; x < a.w; ++x)
        if (a.At(x, y) != b.At(x, y)) {
          ink.left = std::min(ink.left, x);
          ink.right = std::max(ink.right, x);
          ink.top = std::min(ink.top, y);
          ink.bottom = std::max(ink.bottom, y);
        }
    return ink;
  }
};

TEST_F(StatusLine, TheBarShowsTheShareDoneAndNeverMoreThanItsWidth) {
  CUpdater::Snapshot none;
  none.message = "Updating";
  const rt::Frame empty = Draw(none);
  struct Case {
    uint64_t done, total;
    int right;  // the last pixel column of the fill
  } cases[] = {
      {512, 1024, 392},   // 367.5 pixels from x 25
      {4096, 1024, 759},  // more than the total: the full 735 pixels
      {1024, 1024, 759},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
    CUpdater::Snapshot view = none;
    view.done = c.done;
    view.total = c.total;
    const rt::Ink bar = BarDifference(empty, Draw(view));
    ASSERT_TRUE(bar.Any());
    EXPECT_EQ(bar.left, 25);
    EXPECT_NEAR(bar.right, c.right, 1);
    EXPECT_EQ(bar.top, 617);
    EXPECT_EQ(bar.bottom, 625);
  }
  // Nothing done of nothing: no bar at all.
  CUpdater::Snapshot zero = none;
  zero.done = 5;
  EXPECT_FALSE(BarDifference(empty, Draw(zero)).Any());
}

TEST_F(StatusLine, TheStatusTextIsDrawnWhereTheLineBegins) {
  CUpdater::Snapshot a, b;
  a.message = "";
  b.message = "Checking for new updater";
  const rt::Frame without = Draw(a), with = Draw(b);
  rt::Ink ink;
  for (int y = 580; y < 616; ++y)
    for (int x = 0; x < with.w; ++x)
      if (with.At(x, y) != without.At(x, y)) {
        ink.left = std::min(ink.left, x);
        ink.top = std::min(ink.top, y);
        ink.right = std::max(ink.right, x);
      }
  ASSERT_TRUE(ink.Any());
  EXPECT_GE(ink.left, 20);
  EXPECT_LE(ink.left, 23);
  EXPECT_GE(ink.top, 591);
  EXPECT_GT(ink.right, 150);
}

}  // namespace
