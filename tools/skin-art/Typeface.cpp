/*
 * Renders a line of text with FreeType and adds its coverage to a mask. Walk moves the pen and
 * hands over each glyph's bitmap; Measure collects their bounds, and Draw copies their pixels.
 * DrawCentred measures first and then draws, so both passes must use the same text, size and
 * tracking. Without an open face nothing is drawn and the ink box stays zero.
 */
#include "Typeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

Typeface::Typeface(const std::string& path) {
  if (FT_Init_FreeType(&lib_) != 0) {
    lib_ = nullptr;
    return;
  }
  if (FT_New_Face(lib_, path.c_str(), 0, &face_) != 0) face_ = nullptr;
}

Typeface::~Typeface() {
  // The face belongs to the library, so it is released first.
  if (face_) FT_Done_Face(face_);
  if (lib_) FT_Done_FreeType(lib_);
}

// Calls glyph(bitmap, left, top) for every rendered glyph with its bitmap's
// top-left corner relative to the pen start and baseline. The skin's texts
// are ASCII, so a byte is a character.
template <class Fn>
void Typeface::Walk(const std::string& text, int pixelSize, int tracking, Fn&& glyph) const {
  if (!face_) return;
  FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixelSize));
  long pen = 0;  // 26.6 fixed point
  FT_UInt prev = 0;
  for (unsigned char ch : text) {
    FT_UInt index = FT_Get_Char_Index(face_, ch);
    if (prev && index && FT_HAS_KERNING(face_)) {
      FT_Vector k;
      if (FT_Get_Kerning(face_, prev, index, FT_KERNING_DEFAULT, &k) == 0) pen += k.x;
    }
    if (FT_Load_Glyph(face_, index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) continue;
    FT_GlyphSlot g = face_->glyph;
    // Rounds to the nearest pixel: a pen of 100 is 1.56 pixels and gives 2. The pen itself keeps
    // its fraction, so errors do not add up.
    int penPx = static_cast<int>((pen + 32) >> 6);
    glyph(g->bitmap, penPx + g->bitmap_left, g->bitmap_top);
    pen += g->advance.x + tracking * 64L;
    prev = index;
  }
}

Typeface::Ink Typeface::Measure(const std::string& text, int pixelSize, int tracking) const {
  Ink ink;
  bool first = true;
  Walk(text, pixelSize, tracking, [&](const FT_Bitmap& bm, int left, int top) {
    // Spaces have no pixels and must not widen the box.
    if (bm.width == 0 || bm.rows == 0) return;
    int right = left + static_cast<int>(bm.width), bottom = static_cast<int>(bm.rows) - top;
    if (first) {
      ink = {left, right, top, bottom};
      first = false;
    } else {
      ink.left = std::min(ink.left, left), ink.right = std::max(ink.right, right);
      ink.top = std::max(ink.top, top), ink.bottom = std::max(ink.bottom, bottom);
    }
  });
  return ink;
}

void Typeface::Draw(Mask& mask, const std::string& text, int pixelSize, int x, int y, int tracking) const {
  Walk(text, pixelSize, tracking, [&](const FT_Bitmap& bm, int left, int top) {
    for (unsigned row = 0; row < bm.rows; ++row)
      for (unsigned col = 0; col < bm.width; ++col) {
        int mx = x + left + static_cast<int>(col), my = y - top + static_cast<int>(row);
        if (mx < 0 || my < 0 || mx >= mask.Width() || my >= mask.Height()) continue;
        float c = bm.buffer[row * static_cast<unsigned>(bm.pitch) + col] / 255.0f;
        float& m = mask.At(mx, my);
        // Overlapping glyphs add up but stop at full coverage.
        m = std::min(1.0f, m + c);
      }
  });
}

void Typeface::DrawCentred(Mask& mask, const std::string& text, int pixelSize, float cx, float cy,
                           int tracking) const {
  Ink ink = Measure(text, pixelSize, tracking);
  int x = static_cast<int>(std::lround(cx - (ink.left + ink.right) / 2.0f));
  // With 70 above and 20 below, the baseline lands 25 under cy and the ink reaches 45 either way.
  int y = static_cast<int>(std::lround(cy + (ink.top - ink.bottom) / 2.0f));
  Draw(mask, text, pixelSize, x, y, tracking);
}
