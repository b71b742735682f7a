// The launcher's texts laid out under Windows as under Linux: the embedded
// face keeps its kerning in its GPOS table only, which SDL_ttf applies when
// it shapes with HarfBuzz (the Linux build's Debian SDL_ttf does). Laid out
// without it, every text of the screens came out a few pixels off the Linux
// build's places.
#include "Resources.h"
#include "r3dFont.h"
#include "r3dWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

float Width(r3dFont& font, const std::string& text) {
  float w = 0, h = 0;
  font.GetTextExtent(text.c_str(), &w, &h);
  return w;
}

TEST(TextLayout, TheFacesKerningPairsStandCloserThanTheirLettersAlone) {
  // The window layer only for its thread and SDL's video, on no display.
  ASSERT_EQ(_putenv_s("SDL_VIDEODRIVER", "dummy"), 0);
  ASSERT_TRUE(r3dCreateAppWindow());
  const unsigned char* ttf = nullptr;
  size_t size = 0;
  ASSERT_TRUE(FindResource(RES_TYPE_FONT, RES_FONT_SYSTEM, &ttf, &size));
  // Large, so that each pair's kerning is whole pixels.
  r3dFont font("System", 36, 0);
  font.Create(ttf, size);
  ASSERT_TRUE(font.IsCreated());
  for (const std::string pair : {"AV", "To", "Wa", "Ty", "LT"}) {
    const float alone = Width(font, pair.substr(0, 1)) + Width(font, pair.substr(1, 1));
    EXPECT_LT(Width(font, pair), alone) << pair;
  }
  // Letters without a pair are laid out by their advances, as ever.
  EXPECT_EQ(Width(font, "ll"), 2 * Width(font, "l"));
}

}  // namespace
