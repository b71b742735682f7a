// Text for the skin: FreeType renders a line of glyphs into a Mask, which the
// painter then fills, outlines or blurs like any other shape.
#pragma once

#include "Canvas.h"

#include <string>

struct FT_LibraryRec_;
struct FT_FaceRec_;

class Typeface {
 public:
  // Opens the font file; Ok() tells whether it could be read.
  explicit Typeface(const std::string& path);
  ~Typeface();
  Typeface(const Typeface&) = delete;
  Typeface& operator=(const Typeface&) = delete;
  bool Ok() const { return face_ != nullptr; }

  // Ink box of a line relative to its pen start and baseline: left/right in
  // pixels from the pen start, top above and bottom below the baseline.
  struct Ink {
    int left = 0, right = 0, top = 0, bottom = 0;
  };
  // `tracking` is extra space after every glyph, in pixels.
  Ink Measure(const std::string& text, int pixelSize, int tracking = 0) const;
  // Draws the line with its pen start at x and its baseline at y.
  void Draw(Mask& mask, const std::string& text, int pixelSize, int x, int y, int tracking = 0) const;
  // Draws the line so that its ink box is centred on (cx, cy).
  void DrawCentred(Mask& mask, const std::string& text, int pixelSize, float cx, float cy,
                   int tracking = 0) const;

 private:
  template <class Fn>
  void Walk(const std::string& text, int pixelSize, int tracking, Fn&& glyph) const;

  FT_LibraryRec_* lib_ = nullptr;
  FT_FaceRec_* face_ = nullptr;
};
