// Text: sizes, measuring, drawing at a point and centred in a box.
#include "RenderTestEnv.h"

#include "LogCapture.h"

namespace {

constexpr uint32_t kGrey = 0x404040;

class FontTest : public ::testing::Test {
 protected:
  void SetUp() override { rt::StartWindow(); }

  static r3dFont& Text() {
    static r3dFont* font = [] {
      auto* f = new r3dFont("System", 12, 0);
      f->Create(rt::DejaVuSans().data(), rt::DejaVuSans().size());
      return f;
    }();
    return *font;
  }
};

TEST_F(FontTest, PointSizesGiveThePixelHeightsOfTheLaunchersFonts) {
  const std::pair<int, int> sizes[] = {{12, 16}, {10, 13}, {8, 11}, {11, 15}};
  for (auto [points, pixels] : sizes) EXPECT_EQ(r3dFont("System", points, 0).PixelHeight(), pixels) << points;
  // The face name is kept to 79 characters.
  EXPECT_EQ(std::string(r3dFont(std::string(200, 'f').c_str(), 12, 0).FaceName()), std::string(79, 'f'));
}

TEST_F(FontTest, CreateLogsBeforeAndAfter) {
  mt::LogCapture log;
  r3dFont font("System", 10, 0);
  font.Create(rt::DejaVuSans().data(), rt::DejaVuSans().size());
  EXPECT_TRUE(font.IsCreated());
  EXPECT_NE(log.Messages().find("r3dFont: Creating System 10pt\nr3dFont: Finished creating System 10pt\n"),
            std::string::npos)
      << log.Messages();
}

TEST_F(FontTest, ExtentCountsTrailingBlanksAndLines) {
  r3dFont& font = Text();
  float w = -1, h = -1;
  font.GetTextExtent("", &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);

  float wa = 0, ha = 0, wBlank = 0, wLines = 0, hLines = 0, wbb = 0;
  font.GetTextExtent("a", &wa, &ha);
  font.GetTextExtent("a ", &wBlank, &h);
  font.GetTextExtent("a\nbb", &wLines, &hLines);
  font.GetTextExtent("bb", &wbb, &h);
  EXPECT_GT(wa, 0);
  EXPECT_GE(ha, font.PixelHeight());
  EXPECT_GT(wBlank, wa);
  EXPECT_EQ(wLines, wbb);
  EXPECT_EQ(hLines, 2 * ha);
}

// What PrintText draws is DrawTextBox at the point, unclipped: the same
// pixels, a "%%" drawn as one percent sign, newlines starting new lines.
TEST_F(FontTest, PrintTextDrawsLikeDrawTextBoxAtAPoint) {
  r3dFont& font = Text();
  rt::Clear(kGrey);
  font.DrawTextBox(20, 591, -1, -1, 0xFFFFFFFF, "Updating 45%\ndone", 0);
  const rt::Frame expected = rt::Read();
  const rt::Ink ink = rt::FindInk(expected, kGrey);
  ASSERT_TRUE(ink.Any());
  EXPECT_GE(ink.left, 20);
  EXPECT_GE(ink.top, 591);
  EXPECT_GT(ink.bottom - ink.top, font.LineHeight());  // two lines
  EXPECT_GT(ink.bottom, 591 + font.LineHeight());      // and not clipped to a box

  rt::Clear(kGrey);
  font.PrintText(20, 591, 0xFFFFFFFF, "Updating %d%%\n%s", 45, "done");
  EXPECT_EQ(rt::Read().px, expected.px);
}

// The login message's box: a short text sits in its middle; a long one is
// broken at blanks and nothing of it leaves the box.
TEST_F(FontTest, CentredTextIsCentredWrappedAndClipped) {
  r3dFont& font = Text();
  rt::Clear(kGrey);
  font.DrawTextBox(230, 290, 331, 25, 0xFFFFFFFF, "Wrong password", R3D_TEXT_CENTRED);
  rt::Ink ink = rt::FindInk(rt::Read(), kGrey);
  ASSERT_TRUE(ink.Any());
  EXPECT_NEAR((ink.left + ink.right + 1) / 2.0, 395.5, 2.0);
  EXPECT_NEAR((ink.top + ink.bottom + 1) / 2.0, 302.5, 3.0);

  const char* longText =
      "The account service did not answer, please try again in a few minutes or ask support";
  float wide = 0, h = 0;
  font.GetTextExtent(longText, &wide, &h);
  ASSERT_GT(wide, 331);
  rt::Clear(kGrey);
  font.DrawTextBox(230, 290, 331, 25, 0xFFFFFFFF, longText, R3D_TEXT_CENTRED);
  ink = rt::FindInk(rt::Read(), kGrey);
  ASSERT_TRUE(ink.Any());
  EXPECT_GE(ink.left, 230);
  EXPECT_LE(ink.right, 560);
  EXPECT_GE(ink.top, 290);
  EXPECT_LE(ink.bottom, 314);

  // In a box tall enough the lines all show, each within the width.
  rt::Clear(kGrey);
  font.DrawTextBox(230, 200, 331, 200, 0xFFFFFFFF, longText, R3D_TEXT_CENTRED);
  ink = rt::FindInk(rt::Read(), kGrey);
  EXPECT_GE(ink.left, 230);
  EXPECT_LE(ink.right, 560);
  EXPECT_GT(ink.bottom - ink.top, 2 * font.LineHeight());
}

// Lines are cached per font: drawing the same texts every frame adds
// nothing, and a stream of new texts does not grow the cache without bound.
TEST_F(FontTest, TextCacheStaysBounded) {
  r3dFont font("System", 10, 0);
  font.Create(rt::DejaVuSans().data(), rt::DejaVuSans().size());
  for (int frame = 0; frame < 5; ++frame) {
    r3dBeginFrame();
    for (int i = 0; i < 20; ++i) font.PrintText(10, 10 + i * 15, 0xFFFFFFFF, "news item %d", i);
    r3dEndRender(false);
  }
  EXPECT_EQ(font.CachedLines(), 20u);

  for (int frame = 0; frame < 100; ++frame) {
    r3dBeginFrame();
    for (int i = 0; i < 20; ++i) font.PrintText(10, 10 + i * 15, 0xFFFFFFFF, "frame %d line %d", frame, i);
    r3dEndRender(false);
  }
  EXPECT_LE(font.CachedLines(), 256u + 20u);
}

}  // namespace
