// The skin painter's small rasteriser. A Canvas holds straight-alpha float
// RGBA; shapes are signed distance functions whose coverage at a pixel
// centre (0.5 - distance, clamped) gives one pixel of anti-aliasing; a Mask
// is a coverage layer (glyphs, shapes) that can be blurred for glows and
// shadows and then composited with any paint. Everything is pure arithmetic
// on fixed seeds, so one input always gives the same pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

// 0xAARRGGBB, as the launcher writes its colours.
Rgba Hex(uint32_t argb);
Rgba WithAlpha(Rgba c, float a);
Rgba Mix(Rgba a, Rgba b, float t);
float Clamp01(float v);
float SmoothStep(float e0, float e1, float x);

// Deterministic noise in [0, 1]: a hash of integer coordinates, smooth value
// noise over it and a few octaves of that.
float Hash2(int x, int y, uint32_t seed);
float ValueNoise(float x, float y, uint32_t seed);
float Fbm(float x, float y, int octaves, uint32_t seed);

// A paint gives the colour at a point (gradients, textures); Solid is the
// plain one.
using Paint = std::function<Rgba(float x, float y)>;
Paint Solid(Rgba c);
Paint VerticalGradient(float y0, Rgba top, float y1, Rgba bottom);
Paint HorizontalGradient(float x0, Rgba left, float x1, Rgba right);

// Signed distance (negative inside) at a point.
using Sdf = std::function<float(float x, float y)>;
Sdf RoundRect(float x, float y, float w, float h, float radius);
Sdf Circle(float cx, float cy, float r);
Sdf Segment(float x0, float y0, float x1, float y1, float halfWidth);
// A convex polygon, corners in either winding order.
Sdf Polygon(std::vector<std::pair<float, float>> corners);
Sdf Ring(Sdf inner, float halfWidth);  // a band of the given half width along the shape's edge

class Mask {
 public:
  Mask(int w, int h);
  int Width() const { return w_; }
  int Height() const { return h_; }
  float At(int x, int y) const { return v_[static_cast<size_t>(y) * w_ + x]; }
  float& At(int x, int y) { return v_[static_cast<size_t>(y) * w_ + x]; }
  float Sample(int x, int y) const;  // 0 outside
  // Adds coverage (saturating at 1) of the shape within its bounding box.
  void Fill(const Sdf& shape, int x0, int y0, int x1, int y1);
  void Blur(int radius);  // three box passes, close to a Gaussian
  void Scale(float f);    // multiplies all coverage
  void Subtract(const Mask& other, int dx, int dy);

 private:
  int w_, h_;
  std::vector<float> v_;
};

class Canvas {
 public:
  Canvas(int w, int h, Rgba fill = {});
  int Width() const { return w_; }
  int Height() const { return h_; }
  Rgba& At(int x, int y) { return px_[static_cast<size_t>(y) * w_ + x]; }
  const Rgba& At(int x, int y) const { return px_[static_cast<size_t>(y) * w_ + x]; }

  // Source-over of one colour with the given extra coverage.
  void Blend(int x, int y, Rgba c, float coverage);
  // Paints every pixel of the rectangle (cut to the canvas) with the paint.
  void FillRect(int x0, int y0, int x1, int y1, const Paint& paint);
  // Paints the shape's anti-aliased coverage within its bounding box.
  void FillShape(const Sdf& shape, int x0, int y0, int x1, int y1, const Paint& paint);
  // Paints the mask, shifted by (dx, dy), with the paint, scaled by opacity.
  void Composite(const Mask& mask, const Paint& paint, int dx = 0, int dy = 0, float opacity = 1);
  // Multiplies the colour (not alpha) of every pixel in the rectangle by the
  // factor the function gives (vignettes, light falloff).
  void Shade(int x0, int y0, int x1, int y1, const std::function<float(float, float)>& factor);

  // 8-bit samples, RGBA or RGB, row by row, with a tiny fixed dither so that
  // long gradients do not band. Fully transparent pixels come out all zero.
  std::vector<uint8_t> Bytes(bool withAlpha, uint32_t ditherSeed) const;

 private:
  int w_, h_;
  std::vector<Rgba> px_;
};
