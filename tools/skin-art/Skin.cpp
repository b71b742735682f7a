// The look: a cold night over layered ridges and fog, lit from below the
// horizon by ember light; steel lettering for the game's name; ember for
// everything the player can press. Light stone for the login card, because
// the edit boxes draw their text and caret in black.
#include "Skin.h"

#include <algorithm>
#include <cmath>

namespace {

// The window is 785 by 650, while the three backgrounds are 1024 square canvases; the painting is
// confined to this top-left part.
constexpr int kWinW = 785, kWinH = 650;

// Where the screens draw over the backgrounds (window pixels).
constexpr int kBandTop = 583;  // status line at y 591, version at 632
// The bar runs from x 25 to 760, which leaves the same 25 pixels free on either side of the 785
// wide window.
constexpr int kBarX = 25, kBarY = 617, kBarW = 735, kBarH = 9;
constexpr float kCloseCx = 769, kCloseCy = 14;  // hit box 759..779 x 6..22
// These must stay inside the card that PaintLoginCard draws at x 150..635, y 327..468. The fields
// take x 181..605 and the rows 357..381 and 417..441, with their labels just above them.
constexpr int kUserX = 181, kUserY = 357, kPassY = 417, kFieldW = 424, kFieldH = 24;
constexpr int kLoginHitX = 271, kLoginHitY = 483, kLoginHitW = 244, kLoginHitH = 51;
// Window position that LoginHighlight takes as the top-left corner of its picture. It subtracts
// this from the hit box, so the lit button sits at (106, 10) in the picture and lands on the
// resting one at (271, 483).
constexpr int kLoginBoxX = 165, kLoginBoxY = 473;
// Same scheme for the Play pictures: 506 - 489 and 521 - 484 put the button at (17, 37) inside
// them.
constexpr int kPlayBoxX = 489, kPlayBoxY = 484;
constexpr int kPlayHitX = 506, kPlayHitY = 521, kPlayHitW = 244, kPlayHitH = 61;

// The box is in window pixels. MainBackground draws the link at (x, y), and LinkHighlight draws
// the same w by h box at the origin of its own picture.
struct Link {
  int x, y, w, h;
  const char* label;  // text, or null for an icon
  int icon;           // 0 video, 1 speech, 2 share
};
// The order matters: the next two arrays are read with the same index, so an entry added, removed
// or moved here needs the same change there.
constexpr Link kLinks[6] = {{139, 5, 130, 52, "HOME", 0},   {270, 5, 89, 52, "FORUM", 0},
                            {362, 5, 99, 52, "SUPPORT", 0}, {509, 5, 45, 52, nullptr, 0},
                            {555, 5, 48, 52, nullptr, 1},   {608, 5, 48, 52, nullptr, 2}};
constexpr int kLinkImageIds[6] = {153, 154, 156, 159, 160, 161};
// Each width has to hold the w of its link. HOME is 130 wide, so 128 would cut it off and it gets
// 256; the icon links are 45 or 48 wide and fit in 64.
constexpr int kLinkPngW[6] = {256, 128, 128, 64, 64, 64};

const Rgba kEmber = Hex(0xFFE8892B), kEmberBright = Hex(0xFFFFC070), kEmberDeep = Hex(0xFF7A300C);
const Rgba kSteelLight = Hex(0xFFF1EEE6);
const Rgba kInk = Hex(0xFF05070A);

// Blends from inner at the centre to outer at distance r and stays at outer beyond it. The
// parameters are captured by value because the returned paint is used after this call has ended.
// With r 120, a point 60 pixels away gets an even mix. r must not be zero.
Paint Radial(float cx, float cy, float r, Rgba inner, Rgba outer) {
  return [=](float x, float y) { return Mix(inner, outer, Clamp01(std::hypot(x - cx, y - cy) / r)); };
}

// ---- the landscape -------------------------------------------------------

struct Scene {
  // Feeds the clouds, stars, ridges, fog, haze and grain, each with its own offset so that their
  // patterns differ. The same seed gives the same scene again.
  uint32_t seed;
  float glowX, glowY;  // where the ember light rises
  float ridgeShift;    // moves the ridges so that the screens differ
  float towerX;        // the watchtower's place; none when negative
};

// Height of a ridge line at x: sharp peaks from folded noise.
float Ridge(float x, float base, float amp, float freq, uint32_t seed) {
  // Folding turns noise of 0.5 into 1 and noise of 0 or 1 into 0, which makes a crease where the
  // noise crosses its middle; squaring sharpens it. Five octaves, each half as strong, are summed
  // and divided by their total weight. For noise in 0..1 the result therefore stays between base -
  // amp and base, for example 500..610 for the nearest ridge. y grows downwards, so a smaller
  // result is a higher peak.
  float n = 0, a = 1, f = freq, norm = 0;
  for (int i = 0; i < 5; ++i) {
    float v = 1 - std::fabs(ValueNoise(x * f, 0.5f, seed + i * 7u) * 2 - 1);
    n += v * v * a;
    norm += a;
    a *= 0.5f;
    f *= 2.1f;
  }
  return base - amp * n / norm;
}

// A ruined watchtower on the near ridge gives the scene a scale.
void PaintTower(Canvas& c, const Scene& s) {
  float tx = s.towerX;
  // These arguments repeat the last entry of the layers in PaintLandscape, and seed * 31 + 4 is
  // the value its counter has on the fourth layer. If either side changes alone, the tower floats
  // above the ridge or sinks into it. The extra 6 pixels bury its foot below the ridge line.
  float ground = Ridge(tx + s.ridgeShift, 610, 110, 1 / 90.0f, s.seed * 31u + 4) + 6;
  c.FillShape(
      Polygon({{tx - 16, ground}, {tx - 11, ground - 120}, {tx + 11, ground - 120}, {tx + 16, ground}}),
      static_cast<int>(tx) - 30, static_cast<int>(ground) - 140, static_cast<int>(tx) + 30,
      static_cast<int>(ground) + 2, Solid(Hex(0xFF050609)));
  for (int i = 0; i < 4; ++i) {  // broken battlements
    // The four stubs come out 10, 13, 4 and 19 pixels high, so the top looks uneven. Each is one
    // pixel taller than it stands out, which overlaps the wall and leaves no seam.
    float bx = tx - 13 + i * 7.5f, bh = (i == 2 ? 4.0f : 10.0f + 3 * i);
    c.FillShape(RoundRect(bx, ground - 120 - bh, 5, bh + 1, 0.5f), static_cast<int>(bx) - 2,
                static_cast<int>(ground - 135 - bh), static_cast<int>(bx) + 8, static_cast<int>(ground - 118),
                Solid(Hex(0xFF050609)));
  }
  c.FillShape(RoundRect(tx - 2, ground - 92, 4, 9, 1.5f), static_cast<int>(tx) - 4,
              static_cast<int>(ground) - 95, static_cast<int>(tx) + 4, static_cast<int>(ground) - 80,
              Solid(Hex(0xFFFFB050)));  // a lit window
  // The glow starts as a small disc on the lit window. Blurring spreads it thin, so it is scaled
  // up afterwards to remain visible.
  Mask lamp(kWinW, kWinH);
  lamp.Fill(Circle(tx, ground - 88, 3), static_cast<int>(tx) - 5, static_cast<int>(ground) - 93,
            static_cast<int>(tx) + 5, static_cast<int>(ground) - 83);
  lamp.Blur(6);
  lamp.Scale(3);
  c.Composite(lamp, Solid(WithAlpha(Hex(0xFFFF9A40), 0.5f)));
}

// Works from back to front, each step blending over the ones before, so the order of the blocks
// decides what covers what. It has to run before the chrome, lettering and cards, which would
// otherwise be painted over.
void PaintLandscape(Canvas& c, const Scene& s) {
  // Sky: near black at the top, slate towards the horizon, warm at its foot.
  c.FillRect(0, 0, kWinW, kWinH, [&](float x, float y) {
    // Squaring t keeps the upper sky dark for longer: at y 215 t is 0.5, but only a quarter of the
    // slate is mixed in. From y 430 down the colour stays at slate.
    float t = Clamp01(y / 430.0f);
    Rgba sky = Mix(Hex(0xFF06080D), Hex(0xFF1A2633), t * t);
    // A bell-shaped glow around (glowX, glowY), stretched 2.2 times sideways. At 230 pixels above
    // the centre, or 506 to its side, it has dropped to about 0.37 of its peak.
    float warm = std::exp(-std::pow(std::hypot((x - s.glowX) / 2.2f, y - s.glowY) / 230.0f, 2.0f));
    sky = Mix(sky, Hex(0xFF6B3A1E), warm * 0.75f);
    return sky;
  });
  // High thin clouds, stretched wide.
  c.FillRect(0, 0, kWinW, 380, [&](float x, float y) {
    // Dividing x by 260 but y by 55 draws the noise out into horizontal streaks.
    float n = Fbm(x / 260.0f + s.seed, y / 55.0f, 5, s.seed + 11);
    // Noise below 0.48 gives no cloud at all, which leaves gaps of open sky. The last factor
    // reaches zero at y 380, where the filled area ends, so no edge shows there.
    float a = SmoothStep(0.48f, 0.78f, n) * 0.28f * (1 - y / 380.0f);
    return WithAlpha(Hex(0xFF8FA3B5), a);
  });
  // Stars, sparse and faint, only in the dark upper sky.
  for (int y = 0; y < 260; ++y)
    for (int x = 0; x < kWinW; ++x) {
      // Only pixels whose hash lies in the top 0.0015 of the range become stars, and the excess
      // over the threshold sets their brightness. A hash of 0.99925 is halfway, giving 0.35 at the
      // very top of the sky, and the fade takes stars to nothing by y 260.
      float h = Hash2(x, y, s.seed + 3);
      if (h > 0.9985f) c.Blend(x, y, Hex(0xFFDDE6F0), (h - 0.9985f) / 0.0015f * 0.7f * (1 - y / 260.0f));
    }

  // Ridges from far to near: each darker and sharper, fog resting in the
  // valleys between them.
  struct Layer {
    float base, amp, freq;
    Rgba colour;
    float fog;
  };
  // Listed from far to near, because each ridge is filled down to the window's foot and hides what
  // lies behind it. The last entry is also the ground the tower stands on, so keep it in step with
  // PaintTower.
  const Layer layers[] = {{395, 120, 1 / 180.0f, Hex(0xFF2A3542), 0.55f},
                          {450, 110, 1 / 140.0f, Hex(0xFF19212B), 0.45f},
                          {520, 120, 1 / 110.0f, Hex(0xFF0E131A), 0.35f},
                          {610, 110, 1 / 90.0f, Hex(0xFF07090D), 0.0f}};
  uint32_t ls = s.seed * 31u;
  for (const Layer& l : layers) {
    // Raised before use, so the layers get seed * 31 + 1 to + 4. With seed 148 the nearest ridge
    // uses 4592.
    ++ls;
    for (int x = 0; x < kWinW; ++x) {
      float top = Ridge(x + s.ridgeShift, l.base, l.amp, l.freq, ls);
      for (int y = std::max(0, static_cast<int>(top) - 1); y < kWinH; ++y) {
        // Coverage of the pixel by the ridge, which smooths the skyline. With top at 500.3, row
        // 499 gets 0, row 500 gets 0.2 and row 501 gets 1. The loop starts a row above the top and
        // never above the canvas.
        float cov = Clamp01(y + 0.5f - top);
        // Light from the ember glow catches the ridge tops a little.
        float rim = std::exp(-(y - top) / 6.0f) *
                    std::exp(-std::pow(std::hypot((x - s.glowX) / 2.0f, top - s.glowY) / 260.0f, 2.0f));
        // The rim light has faded to about a third six pixels below the ridge line, and no more
        // than roughly a third of the warm colour is mixed in, so the ridges still read as
        // silhouettes.
        Rgba col = Mix(l.colour, Hex(0xFF8A4A24), rim * 0.35f);
        c.Blend(x, y, col, cov);
      }
    }
    if (l.fog > 0) {
      // Fog is laid after its own ridge and before the next, so the nearer ridge rises out of it.
      // For the first layer it begins at y 275, is densest near 415 and is gone by 485.
      c.FillRect(0, static_cast<int>(l.base - l.amp), kWinW, kWinH, [&](float x, float y) {
        float n = Fbm(x / 150.0f, y / 28.0f, 4, ls + 50);
        float band =
            SmoothStep(l.base - l.amp * 0.9f, l.base + 20, y) * (1 - SmoothStep(l.base + 20, l.base + 90, y));
        return WithAlpha(Hex(0xFF6F8494), band * l.fog * (0.35f + 0.65f * n));
      });
    }
  }
  // Placed after the last ridge so that nothing hides it, and before the haze, grain and vignette
  // so that they tone it together with the ground.
  if (s.towerX >= 0) PaintTower(c, s);

  // Ground haze, film grain and a vignette.
  c.FillRect(0, 430, kWinW, kWinH, [&](float x, float y) {
    float n = Fbm(x / 200.0f + 7, y / 40.0f, 4, s.seed + 90);
    // The haze builds up from y 430 to 560 and dies away again at the window's foot; its opacity
    // stays at or below 0.22 for noise up to 1.
    return WithAlpha(Hex(0xFF4A5866), SmoothStep(430, 560, y) * (1 - SmoothStep(560, 650, y)) * 0.22f * n);
  });
  // Multiplies what is already there instead of adding a layer, so it comes last and takes in the
  // whole landscape, while the chrome and lettering painted later keep their full brightness.
  c.Shade(0, 0, kWinW, kWinH, [&](float x, float y) {
    // Distance from a point slightly above the middle, scaled by the window's size. The centre is
    // 0 and the top corners are about 1.03; darkening starts at 0.45 and can take away at most 55
    // percent.
    float dx = (x - kWinW / 2.0f) / (kWinW * 0.62f), dy = (y - kWinH * 0.45f) / (kWinH * 0.70f);
    float v = 1 - 0.55f * SmoothStep(0.45f, 1.25f, std::sqrt(dx * dx + dy * dy));
    // The grain changes brightness by up to 3.5 percent either way. It comes from the pixel's
    // position and the seed, not from a random generator, so repeated runs agree.
    float grain = 1 + (Hash2(static_cast<int>(x), static_cast<int>(y), s.seed + 77) - 0.5f) * 0.07f;
    return v * grain;
  });
}

// ---- lettering --------------------------------------------------------------

// The game's name in steel: dark outline, ember glow behind, a bevel of light
// on the upper edges and a faint brushed texture.
void PaintTitle(Canvas& c, const SkinFonts& f, const std::string& text, int size, float cx, float cy,
                int tracking, float glow) {
  // All five layers are made from this one glyph mask, copied before each change. They go on from
  // back to front: halo, shadow, outline, face, edge light.
  Mask m(c.Width(), c.Height());
  f.bold.DrawCentred(m, text, size, cx, cy, tracking);
  Typeface::Ink ink = f.bold.Measure(text, size, tracking);
  // Finds the rows the letters occupy, so the gradient below spans exactly their height. Both ink
  // values are measured outwards from the baseline, so their sum is the height: with 70 above, 0
  // below and cy at 160, the letters run from 125 to 195. Measure needs the same text, size and
  // tracking as DrawCentred.
  float top = cy - (ink.top + ink.bottom) / 2.0f, bottom = top + ink.top + ink.bottom;

  Mask halo = m;
  // The blur and the shadow's drop grow with the lettering, in whole pixels: size 96 gives a blur
  // of 19 and a drop of 7, size 30 gives 6 and 3.
  halo.Blur(size / 5);
  c.Composite(halo, Solid(WithAlpha(kEmber, glow)), 0, 0, 1.4f);
  Mask shadow = m;
  shadow.Blur(3);
  c.Composite(shadow, Solid(WithAlpha(kInk, 0.9f)), 0, size / 18 + 2, 1.5f);
  // A slight blur spreads the glyphs outwards, and scaling by 4 makes that faint fringe nearly
  // solid. The face drawn next covers the middle, which leaves a thin dark rim.
  Mask outline = m;
  outline.Blur(1);
  outline.Scale(4);
  c.Composite(outline, Solid(Hex(0xFF0B0D10)));
  c.Composite(m, [=](float x, float y) {
    float t = Clamp01((y - top) / (bottom - top));
    // The two halves do not meet on purpose of the numbers: the colour jumps from light to dark
    // steel at mid-height, which gives the look of a reflected horizon on polished metal.
    Rgba base = t < 0.5f ? Mix(kSteelLight, Hex(0xFFB9C2CA), t * 2)
                         : Mix(Hex(0xFF6E7A86), Hex(0xFF9AA3AC), (t - 0.5f) * 2);
    // Noise stretched far along x and hardly along y makes fine horizontal streaks. They shift the
    // brightness by up to 0.06 and are clamped to stay in range.
    float brush = Fbm(x / 40.0f, y / 1.5f, 3, 5) - 0.5f;
    base.r = Clamp01(base.r + brush * 0.12f), base.g = Clamp01(base.g + brush * 0.12f),
    base.b = Clamp01(base.b + brush * 0.12f);
    // Warm light from below on the lower half.
    return Mix(base, Hex(0xFFE0A070), SmoothStep(0.6f, 1.0f, t) * 0.35f);
  });
  Mask edge = m;
  // Taking away the same glyphs moved down by two pixels leaves a two-pixel strip along each upper
  // edge.
  edge.Subtract(m, 0, 2);  // the glyphs' upper edges
  c.Composite(edge, Solid(WithAlpha(Hex(0xFFFFFFFF), 0.55f)));
}

// Thin rule with a diamond in its middle.
void PaintOrnament(Canvas& c, float cx, float cy, float half, Rgba colour) {
  // Each half of the rule stops 12 pixels from the centre and fades to nothing at its outer end,
  // so half has to be larger than 12. The diamond reaches 5 pixels out, which leaves a gap of 7.
  c.FillShape(Segment(cx - half, cy, cx - 12, cy, 0.5f), static_cast<int>(cx - half) - 2,
              static_cast<int>(cy) - 3, static_cast<int>(cx) - 8, static_cast<int>(cy) + 3,
              HorizontalGradient(cx - half, WithAlpha(colour, 0), cx - 12, colour));
  c.FillShape(Segment(cx + 12, cy, cx + half, cy, 0.5f), static_cast<int>(cx) + 8, static_cast<int>(cy) - 3,
              static_cast<int>(cx + half) + 2, static_cast<int>(cy) + 3,
              HorizontalGradient(cx + 12, colour, cx + half, WithAlpha(colour, 0)));
  c.FillShape(Polygon({{cx, cy - 5}, {cx + 5, cy}, {cx, cy + 5}, {cx - 5, cy}}), static_cast<int>(cx) - 7,
              static_cast<int>(cy) - 7, static_cast<int>(cx) + 7, static_cast<int>(cy) + 7, Solid(colour));
}

void PaintText(Canvas& c, const Typeface& face, const std::string& text, int size, float cx, float cy,
               int tracking, Rgba colour, float shadow = 0.8f) {
  Mask m(c.Width(), c.Height());
  face.DrawCentred(m, text, size, cx, cy, tracking);
  // The shadow is the same mask one pixel lower and must go on before the text. Passing zero or
  // less leaves it out.
  if (shadow > 0) c.Composite(m, Solid(WithAlpha(kInk, shadow)), 0, 1);
  c.Composite(m, Solid(colour));
}

// ---- the frame shared by every screen -----------------------------------------

void PaintCloseGlyph(Canvas& c, float cx, float cy, Rgba colour, float arm) {
  // The box is wider than the arms to leave room for the thickness of the strokes and for the
  // fraction lost when the coordinates are cut to integers.
  int x0 = static_cast<int>(cx - arm) - 2, y0 = static_cast<int>(cy - arm) - 2;
  int x1 = static_cast<int>(cx + arm) + 3, y1 = static_cast<int>(cy + arm) + 3;
  c.FillShape(Segment(cx - arm, cy - arm, cx + arm, cy + arm, 1.0f), x0, y0, x1, y1, Solid(colour));
  c.FillShape(Segment(cx - arm, cy + arm, cx + arm, cy - arm, 1.0f), x0, y0, x1, y1, Solid(colour));
}

// Goes over the finished landscape and under each screen's own items. The tall bar is for the
// screen with links, whose boxes end at y 57 and so fit within its 62 pixels.
void PaintChrome(Canvas& c, const SkinFonts& f, bool tallTopBar) {
  // Top strip: the window is moved by it, so it reads as a title bar.
  int barH = tallTopBar ? 62 : 26;
  c.FillRect(0, 0, kWinW, barH,
             VerticalGradient(0, WithAlpha(Hex(0xFF040507), 0.92f), barH, WithAlpha(Hex(0xFF0B0F15), 0.72f)));
  c.FillRect(0, barH, kWinW, barH + 1,
             HorizontalGradient(0, WithAlpha(kEmber, 0.0f), kWinW / 2.0f, WithAlpha(kEmber, 0.55f)));
  c.FillRect(kWinW / 2, barH, kWinW, barH + 1,
             HorizontalGradient(kWinW / 2.0f, WithAlpha(kEmber, 0.55f), kWinW, WithAlpha(kEmber, 0.0f)));
  c.FillRect(0, barH + 1, kWinW, barH + 5,
             VerticalGradient(barH + 1, WithAlpha(kInk, 0.5f), barH + 5, WithAlpha(kInk, 0)));
  // Only the low bar carries the small name; the main screen puts its emblem at the left of the
  // tall one instead.
  if (!tallTopBar) {
    Mask m(c.Width(), c.Height());
    f.bold.Draw(m, "MORVANE", 11, 12, 17, 3);
    c.Composite(m, Solid(Hex(0xFF8C96A0)));
  }
  // Close control at rest: a thin ring with a cross.
  c.FillShape(Ring(Circle(kCloseCx, kCloseCy, 9), 0.6f), 755, 0, 784, 28,
              Solid(WithAlpha(Hex(0xFF8C96A0), 0.6f)));
  // CloseHighlight draws its cross with the same centre and arm length, so the cross does not jump
  // when the lit picture replaces this one.
  PaintCloseGlyph(c, kCloseCx, kCloseCy, Hex(0xFFA8B2BC), 4);

  // Bottom band for the status line, the version and the progress bar.
  c.FillRect(0, kBandTop, kWinW, kWinH,
             VerticalGradient(kBandTop, WithAlpha(Hex(0xFF0A0D12), 0.86f), kWinH,
                              WithAlpha(Hex(0xFF040507), 0.96f)));
  c.FillRect(0, kBandTop - 6, kWinW, kBandTop,
             VerticalGradient(kBandTop - 6, WithAlpha(kInk, 0), kBandTop, WithAlpha(kInk, 0.5f)));
  // The line is brightest in the middle, at 0.65, and fades to 0.15 at both window edges.
  c.FillRect(0, kBandTop, kWinW, kBandTop + 1, [](float x, float) {
    float t = 1 - std::fabs(x / kWinW * 2 - 1);
    return WithAlpha(kEmber, 0.15f + 0.5f * t);
  });
  // The groove the progress fill runs in.
  c.FillShape(RoundRect(kBarX - 3, kBarY - 3, kBarW + 6, kBarH + 6, 3.5f), kBarX - 5, kBarY - 5,
              kBarX + kBarW + 5, kBarY + kBarH + 5, Solid(Hex(0xFF2A323C)));
  // Drawn one pixel inside the lighter shape before it, which leaves a one-pixel frame. Its dark
  // surface extends two pixels beyond the bar's rectangle on every side.
  c.FillShape(RoundRect(kBarX - 2, kBarY - 2, kBarW + 4, kBarH + 4, 2.5f), kBarX - 4, kBarY - 4,
              kBarX + kBarW + 4, kBarY + kBarH + 4,
              VerticalGradient(kBarY - 2, Hex(0xFF020304), kBarY + kBarH + 2, Hex(0xFF0D1116)));
}

// ---- the login card -------------------------------------------------------------

void PaintField(Canvas& c, int x, int y, int w, int h) {
  // The frame lies outside the given rectangle, three pixels on each side in two nested shades, so
  // the full w by h area stays light and free for the edit box.
  c.FillShape(RoundRect(x - 3, y - 3, w + 6, h + 6, 3.5f), x - 5, y - 5, x + w + 5, y + h + 5,
              Solid(Hex(0xFF5C5245)));
  c.FillShape(RoundRect(x - 2, y - 2, w + 4, h + 4, 2.5f), x - 4, y - 4, x + w + 4, y + h + 4,
              Solid(Hex(0xFF2C261F)));
  c.FillRect(x, y, x + w, y + h, VerticalGradient(y, Hex(0xFFE4DED2), y + h, Hex(0xFFF6F3EC)));
  // A shadow over the first three rows makes the field look sunk into the card.
  c.FillRect(x, y, x + w, y + 3, VerticalGradient(y, WithAlpha(kInk, 0.28f), y + 3, WithAlpha(kInk, 0)));
}

// The button face: ember when lit, dull bronze at rest, a bevel and a label.
void PaintButton(Canvas& c, const SkinFonts& f, float x, float y, float w, float h, const char* label,
                 int size, bool lit) {
  float r = 7;
  int bx0 = static_cast<int>(x) - 4, by0 = static_cast<int>(y) - 4;
  int bx1 = static_cast<int>(x + w) + 5, by1 = static_cast<int>(y + h) + 5;
  if (lit) {
    // The mask is as large as the canvas, so the blur can spread beyond the small box that limits
    // the fill. Lit, the button glows evenly all round; at rest it casts a shadow three pixels
    // down instead.
    Mask glow(c.Width(), c.Height());
    glow.Fill(RoundRect(x, y, w, h, r), bx0, by0, bx1, by1);
    glow.Blur(9);
    c.Composite(glow, Solid(WithAlpha(Hex(0xFFFF8A2A), 0.85f)), 0, 0, 1.6f);
  } else {
    Mask shade(c.Width(), c.Height());
    shade.Fill(RoundRect(x, y, w, h, r), bx0, by0, bx1, by1);
    shade.Blur(4);
    c.Composite(shade, Solid(WithAlpha(kInk, 0.8f)), 0, 3);
  }
  // A dark border 1.5 pixels wide. The corner radius grows by the same amount, which keeps the
  // border even around the corners.
  c.FillShape(RoundRect(x - 1.5f, y - 1.5f, w + 3, h + 3, r + 1.5f), bx0, by0, bx1, by1,
              Solid(Hex(0xFF1C0C04)));
  Rgba top = lit ? Hex(0xFFFFB55A) : Hex(0xFFC0702E), mid = lit ? Hex(0xFFE2701E) : Hex(0xFF9A4C18),
       low = lit ? Hex(0xFF9E3A0C) : Hex(0xFF4E220A);
  c.FillShape(RoundRect(x, y, w, h, r), bx0, by0, bx1, by1, [=](float px, float py) {
    float t = Clamp01((py - y) / h);
    // Both parts give mid at t 0.45, so the face has a bend in its shading but no visible step.
    Rgba col = t < 0.45f ? Mix(top, mid, t / 0.45f) : Mix(mid, low, (t - 0.45f) / 0.55f);
    float n = (Fbm(px / 60.0f, py / 2.0f, 3, 9) - 0.5f) * 0.04f;
    return Rgba{Clamp01(col.r + n), Clamp01(col.g + n), Clamp01(col.b + n), 1};
  });
  // Glassy upper half and a bright rim along the top edge.
  c.FillShape(RoundRect(x + 2, y + 2, w - 4, h * 0.42f, r - 2), bx0, by0, bx1, by1,
              VerticalGradient(y, WithAlpha(Hex(0xFFFFFFFF), lit ? 0.30f : 0.16f), y + h * 0.45f,
                               WithAlpha(Hex(0xFFFFFFFF), 0.02f)));
  c.FillShape(Ring(RoundRect(x + 0.5f, y + 0.5f, w - 1, h - 1, r - 0.5f), 0.5f), bx0, by0, bx1, by1,
              VerticalGradient(y, WithAlpha(Hex(0xFFFFE0B0), lit ? 0.9f : 0.5f), y + h,
                               WithAlpha(Hex(0xFFFFE0B0), 0.05f)));
  Mask text(c.Width(), c.Height());
  // Tracking follows the size in whole pixels: 3 for size 22 and 5 for size 30.
  f.bold.DrawCentred(text, label, size, x + w / 2, y + h / 2, size / 6);
  Mask textShadow = text;
  textShadow.Blur(1);
  c.Composite(textShadow, Solid(WithAlpha(Hex(0xFF2A0E02), 0.9f)), 0, 2, 1.5f);
  // The glow goes between the shadow and the letters, so it softens the surroundings without
  // washing out the text drawn last.
  if (lit) {
    Mask textGlow = text;
    textGlow.Blur(4);
    c.Composite(textGlow, Solid(WithAlpha(Hex(0xFFFFF0C0), 0.6f)));
  }
  c.Composite(text, Solid(lit ? Hex(0xFFFFFBF2) : Hex(0xFFF0DCC0)));
}

// The shadow and the body must come before the labels and fields, which they would cover. The card
// ends at y 468, which leaves 15 pixels before the login button at 483.
void PaintLoginCard(Canvas& c, const SkinFonts& f) {
  const float x = 150, y = 327, w = 485, h = 141;
  Mask shadow(c.Width(), c.Height());
  shadow.Fill(RoundRect(x, y, w, h, 6), 140, 317, 645, 478);
  shadow.Blur(8);
  c.Composite(shadow, Solid(WithAlpha(kInk, 0.85f)), 0, 6);
  c.FillShape(RoundRect(x - 2, y - 2, w + 4, h + 4, 8), 140, 317, 645, 478, Solid(Hex(0xFF1A1612)));
  c.FillShape(RoundRect(x, y, w, h, 6), 140, 317, 645, 478, [=](float px, float py) {
    float t = Clamp01((py - y) / h);
    Rgba col = Mix(Hex(0xFFD8D1C3), Hex(0xFFB2A994), t);
    float n = (Fbm(px / 14.0f, py / 14.0f, 4, 21) - 0.5f) * 0.06f;
    // Broad, faint blotches that take more from blue than from red, so they turn the stone
    // slightly yellow and not merely darker.
    float stain = SmoothStep(0.6f, 0.85f, Fbm(px / 90.0f, py / 60.0f, 3, 22)) * 0.035f;
    return Rgba{Clamp01(col.r + n - stain), Clamp01(col.g + n - stain * 1.1f),
                Clamp01(col.b + n - stain * 1.3f), 1};
  });
  c.FillShape(Ring(RoundRect(x + 0.5f, y + 0.5f, w - 1, h - 1, 5.5f), 0.5f), 140, 317, 645, 478,
              VerticalGradient(y, WithAlpha(Hex(0xFFFFFFFF), 0.7f), y + h, WithAlpha(Hex(0xFFFFFFFF), 0.1f)));
  // An ember line along the top edge in two halves that meet at x 392. It stops 8 pixels short of
  // each side to stay clear of the rounded corners.
  c.FillRect(static_cast<int>(x) + 8, static_cast<int>(y) + 1, static_cast<int>(x + w / 2),
             static_cast<int>(y) + 3,
             HorizontalGradient(x, WithAlpha(kEmberDeep, 0), x + w / 2, WithAlpha(kEmber, 0.9f)));
  c.FillRect(static_cast<int>(x + w / 2), static_cast<int>(y) + 1, static_cast<int>(x + w) - 8,
             static_cast<int>(y) + 3,
             HorizontalGradient(x + w / 2, WithAlpha(kEmber, 0.9f), x + w, WithAlpha(kEmberDeep, 0)));

  Mask labels(c.Width(), c.Height());
  // The baselines sit 6 pixels above the fields. The frame of a field takes 3 of those, so 3
  // remain between it and the letters.
  f.bold.Draw(labels, "ACCOUNT NAME", 11, kUserX, kUserY - 6, 2);
  f.bold.Draw(labels, "PASSWORD", 11, kUserX, kPassY - 6, 2);
  // A pale copy one pixel lower, under the dark letters, makes them look cut into the stone.
  c.Composite(labels, Solid(WithAlpha(Hex(0xFFFFFFFF), 0.45f)), 0, 1);
  c.Composite(labels, Solid(Hex(0xFF3E352B)));
  PaintField(c, kUserX, kUserY, kFieldW, kFieldH);
  PaintField(c, kUserX, kPassY, kFieldW, kFieldH);
}

// ---- the top links ----------------------------------------------------------------

// The icon links' pictures: generic marks, no one's logo.
void PaintLinkIcon(Canvas& c, int icon, float cx, float cy, Rgba colour) {
  int x0 = static_cast<int>(cx) - 14, y0 = static_cast<int>(cy) - 14, x1 = x0 + 29, y1 = y0 + 29;
  if (icon == 0) {  // a screen with a play mark
    c.FillShape(Ring(RoundRect(cx - 11, cy - 8, 22, 16, 4), 1.0f), x0, y0, x1, y1, Solid(colour));
    c.FillShape(Polygon({{cx - 3, cy - 4.5f}, {cx + 5, cy}, {cx - 3, cy + 4.5f}}), x0, y0, x1, y1,
                Solid(colour));
  } else if (icon == 1) {  // a speech bubble with three dots
    c.FillShape(Ring(RoundRect(cx - 11, cy - 9, 22, 14, 5), 1.0f), x0, y0, x1, y1, Solid(colour));
    // The tail's upper edge at cy + 4.5 overlaps the bubble's lower edge at cy + 5, so the two
    // join without a gap.
    c.FillShape(Polygon({{cx - 5, cy + 4.5f}, {cx - 6, cy + 10}, {cx + 1, cy + 4.5f}}), x0, y0, x1, y1,
                Solid(colour));
    for (int i = -1; i <= 1; ++i)
      c.FillShape(Circle(cx + i * 5.0f, cy - 2, 1.6f), x0, y0, x1, y1, Solid(colour));
  } else {  // three joined nodes
    // The left node stands in the middle of the list because both segments meet there. The discs
    // are drawn after the segments and cover their ends.
    const float pts[3][2] = {{cx + 7, cy - 7}, {cx - 7, cy}, {cx + 7, cy + 7}};
    c.FillShape(Segment(pts[0][0], pts[0][1], pts[1][0], pts[1][1], 0.9f), x0, y0, x1, y1, Solid(colour));
    c.FillShape(Segment(pts[1][0], pts[1][1], pts[2][0], pts[2][1], 0.9f), x0, y0, x1, y1, Solid(colour));
    for (auto& p : pts) c.FillShape(Circle(p[0], p[1], 3.4f), x0, y0, x1, y1, Solid(colour));
  }
}

// One link in its box at (ox, oy): at rest as the background shows it, or
// lit as its highlight image does.
void PaintLink(Canvas& c, const SkinFonts& f, const Link& l, int ox, int oy, bool lit) {
  // The content sits 2 pixels above the middle, which leaves room for the bar at the foot of a lit
  // link. It is the same at rest and lit, so text and icons stay put: HOME is centred on (204, 29)
  // in the window.
  float cx = ox + l.w / 2.0f, cy = oy + l.h / 2.0f - 2;
  if (lit) {
    // The glow is centred on the box's bottom edge, so the light seems to rise from the bar below.
    c.FillShape(RoundRect(ox + 1, oy + 1, l.w - 2, l.h - 2, 4), ox, oy, ox + l.w, oy + l.h,
                Radial(cx, oy + l.h, l.h * 1.1f, WithAlpha(Hex(0xFFFF9A40), 0.32f),
                       WithAlpha(Hex(0xFFFF9A40), 0.03f)));
    float half = l.w / 2.0f - 6;
    c.FillShape(RoundRect(ox + 6, oy + l.h - 5, l.w - 12, 2.5f, 1.2f), ox, oy, ox + l.w, oy + l.h,
                [=](float x, float) {
                  // Full strength in the middle, a quarter at the ends.
                  return WithAlpha(kEmberBright, 0.25f + 0.75f * Clamp01(1 - std::fabs(x - cx) / half));
                });
  }
  Rgba colour = lit ? Hex(0xFFFFE2B0) : Hex(0xFFAEB8C2);
  Mask m(c.Width(), c.Height());
  if (l.label) {
    f.bold.DrawCentred(m, l.label, 13, cx, cy, 2);
  } else {
    // The icon is drawn once in white on a clear layer and used as a mask,
    // so it gets the same glow and shadow as the lettering.
    Canvas layer(c.Width(), c.Height());
    PaintLinkIcon(layer, l.icon, cx, cy, Hex(0xFFFFFFFF));
    // Copies just the opacity. The layer and the mask were both made in the canvas's size, so the
    // same indexes fit both.
    for (int y = 0; y < m.Height(); ++y)
      for (int x = 0; x < m.Width(); ++x) m.At(x, y) = layer.At(x, y).a;
  }
  if (lit) {
    Mask g = m;
    g.Blur(4);
    c.Composite(g, Solid(WithAlpha(Hex(0xFFFF8A2A), 0.9f)), 0, 0, 1.5f);
  }
  c.Composite(m, Solid(WithAlpha(kInk, 0.8f)), 0, 1);
  c.Composite(m, Solid(colour));
}

// ---- the pictures -----------------------------------------------------------------

Canvas Background() { return Canvas(1024, 1024); }

// The button is painted here at rest as part of the background; its lit form is a separate picture
// that has to match it in place, size and label.
Canvas LoginBackground(const SkinFonts& f) {
  Canvas c = Background();
  PaintLandscape(c, {148, 600, 330, 0, 90});
  PaintChrome(c, f, false);
  PaintTitle(c, f, "MORVANE", 96, kWinW / 2.0f, 160, 8, 0.55f);
  PaintOrnament(c, kWinW / 2.0f, 222, 190, WithAlpha(kEmber, 0.9f));
  PaintText(c, f.condensedBold, "THE LONG NIGHT", 14, kWinW / 2.0f, 246, 7, Hex(0xFFC9B89C));
  PaintLoginCard(c, f);
  PaintButton(c, f, kLoginHitX, kLoginHitY, kLoginHitW, kLoginHitH, "LOGIN", 22, false);
  return c;
}

Canvas MainBackground(const SkinFonts& f) {
  Canvas c = Background();
  // The shift of 900 shows another stretch of ridges than the login screen, the glow moves to the
  // left, and -1 leaves out the tower.
  PaintLandscape(c, {149, 230, 300, 900, -1});
  PaintChrome(c, f, true);
  // Emblem at the left of the link bar.
  PaintTitle(c, f, "M", 30, 62, 31, 0, 0.6f);
  c.FillShape(Ring(Polygon({{62, 6}, {87, 31}, {62, 56}, {37, 31}}), 0.8f), 30, 0, 95, 62,
              Solid(WithAlpha(kEmber, 0.8f)));
  for (const Link& l : kLinks) PaintLink(c, f, l, l.x, l.y, false);
  // Separators in the gaps between neighbouring links: HOME ends at 269 and FORUM starts at 270,
  // hence 269.5. They have to be moved by hand when kLinks changes.
  for (float sx : {269.5f, 360.5f, 485.0f, 554.5f, 605.5f}) {
    c.FillShape(
        Segment(sx, 19, sx, 43, 0.5f), static_cast<int>(sx) - 2, 15, static_cast<int>(sx) + 3, 47,
        [](float, float y) { return WithAlpha(Hex(0xFF8C96A0), 0.45f * (1 - std::fabs(y - 31) / 12)); });
  }
  PaintTitle(c, f, "MORVANE", 84, kWinW / 2.0f, 170, 7, 0.5f);
  PaintOrnament(c, kWinW / 2.0f, 226, 170, WithAlpha(kEmber, 0.85f));
  PaintText(c, f.condensedBold, "THE LONG NIGHT", 13, kWinW / 2.0f, 249, 7, Hex(0xFFC9B89C));

  // News panel: items at (43, 366 + 20 i), dates at x 667.
  const float px = 28, py = 329, pw = 729, ph = 146;
  c.FillShape(RoundRect(px, py, pw, ph, 5), 20, 320, 765, 485, Solid(WithAlpha(Hex(0xFF06090D), 0.80f)));
  c.FillShape(
      Ring(RoundRect(px + 0.5f, py + 0.5f, pw - 1, ph - 1, 4.5f), 0.5f), 20, 320, 765, 485,
      VerticalGradient(py, WithAlpha(Hex(0xFF7D8A96), 0.55f), py + ph, WithAlpha(Hex(0xFF7D8A96), 0.15f)));
  Mask head(c.Width(), c.Height());
  f.bold.Draw(head, "LATEST NEWS", 12, 43, 351, 3);
  c.Composite(head, Solid(Hex(0xFFF3B656)));
  c.FillRect(43, 358, 742, 359,
             HorizontalGradient(43, WithAlpha(kEmber, 0.7f), 742, WithAlpha(kEmber, 0.05f)));
  for (int i = 0; i < 5; ++i) {
    float ry = 366 + 20.0f * i;
    // Tints the second and fourth rows, at y 383..403 and 423..443. A strip is 20 pixels high like
    // the row step, so it fills its row exactly.
    if (i % 2 == 1)
      c.FillRect(36, static_cast<int>(ry) - 3, 750, static_cast<int>(ry) + 17,
                 Solid(WithAlpha(Hex(0xFFFFFFFF), 0.025f)));
  }
  // A recess under the Play button, so the spot reads as intended while
  // Play is not offered yet.
  c.FillShape(RoundRect(kPlayHitX - 4, kPlayHitY - 4, kPlayHitW + 8, kPlayHitH + 8, 9), 495, 510, 762, 590,
              Solid(WithAlpha(Hex(0xFF020305), 0.55f)));
  // A hairline half a pixel inside the recess. The recess reaches y 586, past the top of the
  // bottom band at 583, so it has to be painted after PaintChrome.
  c.FillShape(Ring(RoundRect(kPlayHitX - 3.5f, kPlayHitY - 3.5f, kPlayHitW + 7, kPlayHitH + 7, 8.5f), 0.5f),
              495, 510, 762, 590, Solid(WithAlpha(Hex(0xFF7D8A96), 0.35f)));
  return c;
}

// There is nothing to press on this screen, so the name is larger and lower than on the others,
// with the glow rising from the middle behind it.
Canvas SplashBackground(const SkinFonts& f) {
  Canvas c = Background();
  PaintLandscape(c, {158, 392, 360, 420, 125});
  PaintChrome(c, f, false);
  PaintTitle(c, f, "MORVANE", 100, kWinW / 2.0f, 250, 9, 0.6f);
  PaintOrnament(c, kWinW / 2.0f, 330, 230, WithAlpha(kEmber, 0.9f));
  PaintText(c, f.condensedBold, "THE LONG NIGHT", 16, kWinW / 2.0f, 358, 8, Hex(0xFFC9B89C));
  return c;
}

// Progress fill: 8 used rows, stretched sideways, so every column is alike.
Canvas ProgressFill() {
  static const uint32_t rows[8] = {0xFFFFE2A8, 0xFFFFBE5C, 0xFFF59A32, 0xFFE8842A,
                                   0xFFD46E20, 0xFFB85818, 0xFF934212, 0xFF6E300C};
  Canvas c(4, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 4; ++x) c.At(x, y) = Hex(rows[std::min(y, 7)]);
  return c;
}

Canvas CloseHighlight() {
  Canvas c(32, 32);
  // The picture's left edge belongs at x 753 and its top at y 0 in the window, which puts the
  // centre at (16, 14) in here.
  const float cx = kCloseCx - 753, cy = kCloseCy;
  Mask glow(32, 32);
  glow.Fill(Circle(cx, cy, 9), 0, 0, 32, 32);
  glow.Blur(2);
  c.Composite(glow, Solid(WithAlpha(Hex(0xFFFF6A2A), 0.7f)), 0, 0, 1.5f);
  // The disc is slightly larger than the resting ring and covers it. Its light is centred 4 pixels
  // higher, so it looks domed.
  c.FillShape(Circle(cx, cy, 9.5f), 0, 0, 32, 32, Radial(cx, cy - 4, 14, Hex(0xFFE25A2A), Hex(0xFF8A1E0A)));
  c.FillShape(Ring(Circle(cx, cy, 9), 0.6f), 0, 0, 32, 32, Solid(WithAlpha(Hex(0xFFFFC8A0), 0.8f)));
  PaintCloseGlyph(c, cx, cy, Hex(0xFFFFFFFF), 4);
  return c;
}

Canvas LoginHighlight(const SkinFonts& f) {
  Canvas c(512, 128);
  // Label and size must equal those in LoginBackground, or the text would shift when the lit
  // picture appears.
  PaintButton(c, f, kLoginHitX - kLoginBoxX, kLoginHitY - kLoginBoxY, kLoginHitW, kLoginHitH, "LOGIN", 22,
              true);
  return c;
}

// Both states are separate pictures here, because the main background shows only an empty recess
// in this place.
Canvas PlayButton(const SkinFonts& f, bool lit) {
  Canvas c(512, 128);
  PaintButton(c, f, kPlayHitX - kPlayBoxX, kPlayHitY - kPlayBoxY, kPlayHitW, kPlayHitH, "PLAY", 30, lit);
  return c;
}

// i selects from kLinks and kLinkPngW together and must be 0 to 5. The link starts at the
// picture's corner, so the picture belongs at the link's own x and y.
Canvas LinkHighlight(const SkinFonts& f, int i) {
  Canvas c(kLinkPngW[i], 64);
  PaintLink(c, f, kLinks[i], 0, 0, true);
  return c;
}

Canvas Icon(const SkinFonts& f) {
  Canvas c(128, 128);
  // Three nested outlines whose corner radii shrink as they move inwards, 24, 22 and 19, so the
  // border keeps an even width around the corners.
  c.FillShape(RoundRect(4, 4, 120, 120, 24), 0, 0, 128, 128, Solid(Hex(0xFF1A0C04)));
  c.FillShape(RoundRect(6, 6, 116, 116, 22), 0, 0, 128, 128,
              Radial(64, 110, 120, Hex(0xFF5A2A10), Hex(0xFF0A0D12)));
  c.FillShape(Ring(RoundRect(9.5f, 9.5f, 109, 109, 19), 1.2f), 0, 0, 128, 128,
              VerticalGradient(8, WithAlpha(kEmberBright, 0.9f), 120, WithAlpha(kEmber, 0.5f)));
  PaintTitle(c, f, "M", 76, 64, 66, 0, 0.8f);
  return c;
}

std::string ImageName(int id) { return "image-" + std::to_string(id) + ".png"; }

}  // namespace

bool PaintSkin(const SkinFonts& f, const std::function<bool(const SkinPicture&)>& sink) {
  // The picture lives only until the sink returns, so a sink that wants it later has to copy it.
  // Canvases are moved along instead of copied, and each is painted just before it is handed over.
  auto emit = [&](std::string name, bool alpha, Canvas c) {
    return sink(SkinPicture{std::move(name), alpha, std::move(c)});
  };
  if (!emit(ImageName(148), true, LoginBackground(f))) return false;
  if (!emit(ImageName(149), true, MainBackground(f))) return false;
  if (!emit(ImageName(158), true, SplashBackground(f))) return false;
  // The one picture without alpha: the fill is opaque over its whole area.
  if (!emit(ImageName(137), false, ProgressFill())) return false;
  if (!emit(ImageName(138), true, CloseHighlight())) return false;
  if (!emit(ImageName(151), true, LoginHighlight(f))) return false;
  // The id and the picture are paired by index alone, so kLinkImageIds must follow the order of
  // kLinks.
  for (int i = 0; i < 6; ++i)
    if (!emit(ImageName(kLinkImageIds[i]), true, LinkHighlight(f, i))) return false;
  if (!emit(ImageName(140), true, PlayButton(f, false))) return false;
  if (!emit(ImageName(141), true, PlayButton(f, true))) return false;
  return emit("icon.png", true, Icon(f));
}
