// Boxes and skin images, checked on the read-back frame.
#include "RenderTestEnv.h"

#include <cmath>

namespace {

constexpr uint32_t kGrey = 0x404040;

class Draw2DTest : public ::testing::Test {
 protected:
  void SetUp() override { rt::StartWindow(); }
};

TEST_F(Draw2DTest, EmptyBoxAndMissingImageDrawNothing) {
  rt::Clear(kGrey);
  const rt::Frame before = rt::Read();
  Draw2DBox(25, 617, 0, 9, 0xFFFFFFFF);  // an empty progress bar
  const unsigned char notPng[] = "not a picture";
  SkinImage missing(notPng, sizeof(notPng), 4, 8);
  SkinImage none(nullptr, 0, 4, 8);
  EXPECT_EQ(missing.texture(), nullptr);
  EXPECT_EQ(none.texture(), nullptr);
  DrawImage(missing, 0, 0, 785, 650, 0xFFFFFFFF);
  DrawImage(none, 0, 0, 785, 650, 0xFFFFFFFF);
  EXPECT_EQ(rt::Read().px, before.px);
}

TEST_F(Draw2DTest, TranslucentBlackDarkensTo41Percent) {
  rt::Clear(0xFFFFFF);
  Draw2DBox(100, 100, 50, 50, 0x96000000);
  const rt::Frame f = rt::Read();
  const uint32_t inside = f.At(120, 120);
  for (int shift : {0, 8, 16}) {
    const int channel = (inside >> shift) & 0xFF;
    EXPECT_NEAR(channel, 105, 1) << std::hex << inside;  // 255 * (1 - 150 / 255)
  }
  EXPECT_EQ(f.At(99, 120), 0xFFFFFFu);
  EXPECT_EQ(f.At(150, 120), 0xFFFFFFu);
  EXPECT_EQ(f.At(120, 150), 0xFFFFFFu);
}

// The progress fill: a 4 x 16 RGB picture whose used area is the top 4 x 8
// (red); the rows below (green) must never show.
TEST_F(Draw2DTest, FullProgressFillCoversItsBoxExactly) {
  const auto png = rt::MakePng(
      4, 16, [](int, int y) { return y < 8 ? 0xFFFF0000u : 0xFF00FF00u; }, false);
  SkinImage fill(png.data(), png.size(), 4, 8);
  ASSERT_NE(fill.texture(), nullptr);
  EXPECT_FLOAT_EQ(fill.uScale, 1.0f);
  EXPECT_FLOAT_EQ(fill.vScale, 0.5f);

  rt::Clear(kGrey);
  DrawImage(fill, 25, 617, 1.0f * 735, 9, 0xFFFFFFFF);
  const rt::Frame f = rt::Read();
  const rt::Ink ink = rt::FindInk(f, kGrey);
  EXPECT_EQ(ink.left, 25);
  EXPECT_EQ(ink.right, 759);
  EXPECT_EQ(ink.top, 617);
  EXPECT_EQ(ink.bottom, 625);
  for (int y = 617; y <= 625; ++y)
    for (int x = 25; x <= 759; ++x) ASSERT_EQ(f.At(x, y), 0xFF0000u) << x << "," << y;

  // The box colour tints the picture.
  rt::Clear(kGrey);
  DrawImage(fill, 25, 617, 735, 9, 0xFF808080);
  EXPECT_NEAR(static_cast<int>(rt::Read().At(400, 620) >> 16), 128, 1);
}

// A background: 785 x 650 of meaning in a 1024 x 1024 PNG; the rest
// (magenta) lies beyond the texture coordinates and never shows.
TEST_F(Draw2DTest, BackgroundShowsOnlyItsUsedArea) {
  const auto png = rt::MakePng(1024, 1024, [](int x, int y) {
    if (x >= 785 || y >= 650) return 0xFFFF00FFu;
    return (x + y) % 2 ? 0xFF0000FFu : 0xFF0000C0u;  // a checker shows texel-for-pixel mapping
  });
  SkinImage background(png.data(), png.size(), 785, 650);
  ASSERT_NE(background.texture(), nullptr);
  EXPECT_NEAR(background.uScale, 0.76660156f, 1e-7);
  EXPECT_NEAR(background.vScale, 0.63476563f, 1e-7);

  rt::Clear(kGrey);
  DrawImage(background, 0, 0, 785, 650, 0xFFFFFFFF);
  const rt::Frame f = rt::Read();
  for (int y = 0; y < 650; ++y)
    for (int x = 0; x < 785; ++x) ASSERT_EQ(f.At(x, y), (x + y) % 2 ? 0x0000FFu : 0x0000C0u) << x << "," << y;
}

// Corner order of the coordinate record: a record that runs u from 1 to 0
// mirrors the picture.
TEST_F(Draw2DTest, CoordinateRecordMapsCornersInOrder) {
  const auto png = rt::MakePng(2, 1, [](int x, int) { return x == 0 ? 0xFFFF0000u : 0xFF0000FFu; });
  auto texture = r3dTexture::FromPng(png.data(), png.size());
  ASSERT_TRUE(texture);
  const r3dTexCoords mirrored = {{{1, 0}, {0, 0}, {0, 1}, {1, 1}}, {}};

  rt::Clear(kGrey);
  Draw2DBox(100, 100, 40, 10, 0xFFFFFFFF, texture.get());
  Draw2DBox(100, 200, 40, 10, 0xFFFFFFFF, texture.get(), &mirrored);
  const rt::Frame f = rt::Read();
  EXPECT_EQ(f.At(105, 105), 0xFF0000u);
  EXPECT_EQ(f.At(135, 105), 0x0000FFu);
  EXPECT_EQ(f.At(105, 205), 0x0000FFu);
  EXPECT_EQ(f.At(135, 205), 0xFF0000u);
}

}  // namespace
