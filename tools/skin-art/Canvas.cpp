/*
 * Computes colours, noise, shapes and coverage, and turns the finished picture into bytes. Paints
 * and shapes are closures that are asked for a value at each pixel centre, x + 0.5 and y + 0.5.
 * Shapes reach the canvas either directly or by way of a mask, which can be blurred, scaled or cut
 * before it is composited; both ways end in the same blend step. Later calls paint over earlier
 * ones, and colours stay in float until the final conversion, which adds the dither.
 */
#include "Canvas.h"

#include <algorithm>
#include <cmath>

Rgba Hex(uint32_t argb) {
  return {((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
          ((argb >> 24) & 0xFF) / 255.0f};
}

Rgba WithAlpha(Rgba c, float a) {
  c.a = a;
  return c;
}

Rgba Mix(Rgba a, Rgba b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// The edges may be given in falling order for a falling step: e0 = 1, e1 = 0, x = 0.25 gives t =
// 0.75 and a result of about 0.84. They must differ, since their difference is the divisor.
float SmoothStep(float e0, float e1, float x) {
  float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

float Hash2(int x, int y, uint32_t seed) {
  // The unsigned casts make negative coordinates and the multiplications wrap in a defined way.
  uint32_t h =
      static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  // Keeps 24 bits, as many as a float holds exactly, so both 0 and 1 can come out.
  return (h & 0xFFFFFF) / 16777215.0f;
}

float ValueNoise(float x, float y, uint32_t seed) {
  // floor, not a plain cast, which would round towards zero: x = -0.3 belongs to cell -1 with tx =
  // 0.7, and the noise stays continuous across 0.
  float fx = std::floor(x), fy = std::floor(y);
  int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  float tx = x - fx, ty = y - fy;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  float a = Hash2(ix, iy, seed), b = Hash2(ix + 1, iy, seed);
  float c = Hash2(ix, iy + 1, seed), d = Hash2(ix + 1, iy + 1, seed);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Each octave has half the weight of the one before and its own seed. Dividing by the summed
// weights (0.9375 for four octaves) keeps the result in 0 to 1; `octaves` must be at least 1, or
// that sum is 0.
float Fbm(float x, float y, int octaves, uint32_t seed) {
  float sum = 0, amp = 0.5f, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * ValueNoise(x, y, seed + static_cast<uint32_t>(i) * 101u);
    norm += amp;
    x *= 2.03f;
    y *= 2.03f;
    amp *= 0.5f;
  }
  return sum / norm;
}

Paint Solid(Rgba c) {
  return [c](float, float) { return c; };
}

Paint VerticalGradient(float y0, Rgba top, float y1, Rgba bottom) {
  return [=](float, float y) { return Mix(top, bottom, Clamp01((y - y0) / (y1 - y0))); };
}

Paint HorizontalGradient(float x0, Rgba left, float x1, Rgba right) {
  return [=](float x, float) { return Mix(left, right, Clamp01((x - x0) / (x1 - x0))); };
}

Sdf RoundRect(float x, float y, float w, float h, float radius) {
  // hx and hy are the half sizes of the rectangle shrunk by the radius; the distance to that, less
  // the radius, gives the round corners. For a 10 by 10 square at 0, 0 with radius 2, hx is 3 and
  // the point (10, 5) yields 2 - 2 = 0, on the edge.
  float cx = x + w / 2, cy = y + h / 2, hx = w / 2 - radius, hy = h / 2 - radius;
  return [=](float px, float py) {
    float qx = std::fabs(px - cx) - hx, qy = std::fabs(py - cy) - hy;
    float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
  };
}

Sdf Circle(float cx, float cy, float r) {
  return [=](float px, float py) { return std::hypot(px - cx, py - cy) - r; };
}

Sdf Segment(float x0, float y0, float x1, float y1, float halfWidth) {
  return [=](float px, float py) {
    float dx = x1 - x0, dy = y1 - y0;
    float len2 = dx * dx + dy * dy;
    // Clamping t to the ends gives the line round caps. With both ends equal, t is 0 and the shape
    // is a circle.
    float t = len2 > 0 ? Clamp01(((px - x0) * dx + (py - y0) * dy) / len2) : 0;
    return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy)) - halfWidth;
  };
}

Sdf Polygon(std::vector<std::pair<float, float>> corners) {
  // Orient the corners clockwise in screen space so that the outward normal
  // of every edge is on the same side.
  float area = 0;
  // The shoelace sum, twice the signed area. With y pointing down it is positive for clockwise
  // corners: (0,0), (1,0), (1,1), (0,1) give 2.
  for (size_t i = 0; i < corners.size(); ++i) {
    auto [ax, ay] = corners[i];
    auto [bx, by] = corners[(i + 1) % corners.size()];
    area += ax * by - bx * ay;
  }
  if (area < 0) std::reverse(corners.begin(), corners.end());
  return [corners](float px, float py) {
    // The largest distance to any edge line decides, so a point is inside only when it is behind
    // all of them. That is why the polygon must be convex.
    float d = -1e9f;
    for (size_t i = 0; i < corners.size(); ++i) {
      auto [ax, ay] = corners[i];
      auto [bx, by] = corners[(i + 1) % corners.size()];
      float ex = bx - ax, ey = by - ay, len = std::hypot(ex, ey);
      // A repeated corner makes an edge without length or direction, which would divide by zero.
      if (len == 0) continue;
      d = std::max(d, ((px - ax) * ey - (py - ay) * ex) / len);
    }
    return d;
  };
}

Sdf Ring(Sdf inner, float halfWidth) {
  return [inner, halfWidth](float px, float py) { return std::fabs(inner(px, py)) - halfWidth; };
}

Mask::Mask(int w, int h) : w_(w), h_(h), v_(static_cast<size_t>(w) * h, 0.0f) {}

float Mask::Sample(int x, int y) const {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return 0;
  return At(x, y);
}

void Mask::Fill(const Sdf& shape, int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w_), y1 = std::min(y1, h_);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      // Coverage runs from 1 at half a pixel inside the edge to 0 at half a pixel outside, so the
      // box passed in must reach that far beyond the shape.
      float c = Clamp01(0.5f - shape(x + 0.5f, y + 0.5f));
      float& m = At(x, y);
      m = std::min(1.0f, m + c);
    }
}

namespace {

// One box pass along rows (stride 1) or columns (stride w), edges read as 0
// so that glows fade out instead of smearing the border.
void BoxPass(std::vector<float>& v, int w, int h, int r, bool rows) {
  int n = rows ? w : h, lines = rows ? h : w;
  std::vector<float> line(n), out(n);
  float norm = 1.0f / (2 * r + 1);
  for (int l = 0; l < lines; ++l) {
    for (int i = 0; i < n; ++i)
      line[i] = rows ? v[static_cast<size_t>(l) * w + i] : v[static_cast<size_t>(i) * w + l];
    float sum = 0;
    for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < n) ? line[i] : 0;
    for (int i = 0; i < n; ++i) {
      out[i] = sum * norm;
      int add = i + r + 1, drop = i - r;
      sum += (add < n ? line[add] : 0) - (drop >= 0 ? line[drop] : 0);
    }
    for (int i = 0; i < n; ++i)
      (rows ? v[static_cast<size_t>(l) * w + i] : v[static_cast<size_t>(i) * w + l]) = out[i];
  }
}

}  // namespace

// The three passes carry coverage up to 3 * radius pixels outwards; a mask needs that much margin,
// or the glow is cut at its border.
void Mask::Blur(int radius) {
  if (radius <= 0) return;
  for (int pass = 0; pass < 3; ++pass) {
    BoxPass(v_, w_, h_, radius, true);
    BoxPass(v_, w_, h_, radius, false);
  }
}

void Mask::Scale(float f) {
  for (float& m : v_) m = Clamp01(m * f);
}

void Mask::Subtract(const Mask& other, int dx, int dy) {
  // Reading through Sample gives 0 outside `other`, so the two masks may differ in size.
  for (int y = 0; y < h_; ++y)
    for (int x = 0; x < w_; ++x) At(x, y) = Clamp01(At(x, y) - other.Sample(x - dx, y - dy));
}

Canvas::Canvas(int w, int h, Rgba fill) : w_(w), h_(h), px_(static_cast<size_t>(w) * h, fill) {}

void Canvas::Blend(int x, int y, Rgba c, float coverage) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  float sa = Clamp01(c.a * coverage);
  if (sa <= 0) return;
  Rgba& d = At(x, y);
  // Colours are not premultiplied, so the weighted sum is divided by the resulting alpha.
  // Half-covered red over opaque blue gives equal red and blue at alpha 1; over a fully
  // transparent pixel dw is 0 and the old colour drops out.
  float oa = sa + d.a * (1 - sa);
  if (oa <= 0) return;
  float dw = d.a * (1 - sa);
  d.r = (c.r * sa + d.r * dw) / oa;
  d.g = (c.g * sa + d.g * dw) / oa;
  d.b = (c.b * sa + d.b * dw) / oa;
  d.a = oa;
}

void Canvas::FillRect(int x0, int y0, int x1, int y1, const Paint& paint) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w_), y1 = std::min(y1, h_);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) Blend(x, y, paint(x + 0.5f, y + 0.5f), 1);
}

void Canvas::FillShape(const Sdf& shape, int x0, int y0, int x1, int y1, const Paint& paint) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w_), y1 = std::min(y1, h_);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      float c = Clamp01(0.5f - shape(x + 0.5f, y + 0.5f));
      if (c > 0) Blend(x, y, paint(x + 0.5f, y + 0.5f), c);
    }
}

void Canvas::Composite(const Mask& mask, const Paint& paint, int dx, int dy, float opacity) {
  // Walks the canvas rather than the mask, so a shift that moves part of the mask off the canvas
  // needs no clipping here.
  for (int y = 0; y < h_; ++y)
    for (int x = 0; x < w_; ++x) {
      float c = mask.Sample(x - dx, y - dy) * opacity;
      if (c > 0) Blend(x, y, paint(x + 0.5f, y + 0.5f), c);
    }
}

void Canvas::Shade(int x0, int y0, int x1, int y1, const std::function<float(float, float)>& factor) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w_), y1 = std::min(y1, h_);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      float f = factor(x + 0.5f, y + 0.5f);
      Rgba& p = At(x, y);
      // Factors above 1 brighten, and the clamp stops them at full colour.
      p.r = Clamp01(p.r * f), p.g = Clamp01(p.g * f), p.b = Clamp01(p.b * f);
    }
}

std::vector<uint8_t> Canvas::Bytes(bool withAlpha, uint32_t ditherSeed) const {
  int channels = withAlpha ? 4 : 3;
  std::vector<uint8_t> out(static_cast<size_t>(w_) * h_ * channels);
  size_t o = 0;
  for (int y = 0; y < h_; ++y)
    for (int x = 0; x < w_; ++x) {
      Rgba p = At(x, y);
      // Alpha this small counts as transparent; writing zeros keeps dither noise out of the colour
      // of invisible pixels.
      if (withAlpha && p.a <= 0.5f / 255) {
        for (int c = 0; c < 4; ++c) out[o++] = 0;
        continue;
      }
      // Up to half an 8-bit step either way, the same for all three colours so that the hue does
      // not shift. A level of 100.3 becomes 101 in about 30 per cent of pixels and 100 in the
      // rest.
      float dither = (Hash2(x, y, ditherSeed) - 0.5f) / 255.0f;
      float v[4] = {p.r, p.g, p.b, p.a};
      for (int c = 0; c < channels; ++c) {
        float s = c < 3 ? v[c] + dither : v[c];
        out[o++] = static_cast<uint8_t>(std::lround(Clamp01(s) * 255.0f));
      }
    }
  return out;
}
