// The window, renderer and fonts of the render tests: SDL's dummy video
// driver (no display needed), the real window and renderer code on it, and
// helpers to make PNG bytes and to look at the read-back frame.
#pragma once

#include "r3dDraw2D.h"
#include "r3dFont.h"
#include "r3dRender.h"
#include "r3dWindow.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace rt {

// Makes the launcher's window and renderer once per process.
inline void StartWindow() {
  static bool started = [] {
    // Forced, so that no window ever opens on a developer's desktop.
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (!r3dCreateAppWindow()) return false;
    r3dMakeLauncherWindow(nullptr, 0);
    return r3dStartRenderer() == R3D_RENDER_OK;
  }();
  ASSERT_TRUE(started) << SDL_GetError();
}

inline std::vector<unsigned char> ReadBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline const std::vector<unsigned char>& DejaVuSans() {
  static const std::vector<unsigned char> bytes =
      ReadBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  return bytes;
}

// PNG bytes of a w x h picture whose pixel (x, y) is colour(x, y)
// (0xAARRGGBB); `alpha` false writes a picture without an alpha channel.
template <typename F>
std::vector<unsigned char> MakePng(int w, int h, F colour, bool alpha = true) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, alpha ? 32 : 24,
                                                  alpha ? SDL_PIXELFORMAT_ARGB8888 : SDL_PIXELFORMAT_RGB24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = colour(x, y);
      const Uint32 px = SDL_MapRGBA(s->format, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, c >> 24);
      auto* row = static_cast<Uint8*>(s->pixels) + y * s->pitch;
      SDL_memcpy(row + x * s->format->BytesPerPixel, &px, s->format->BytesPerPixel);
    }
  std::vector<unsigned char> buf(static_cast<size_t>(w) * h * 4 + 4096);
  SDL_RWops* rw = SDL_RWFromMem(buf.data(), static_cast<int>(buf.size()));
  IMG_SavePNG_RW(s, rw, 0);
  buf.resize(static_cast<size_t>(SDL_RWtell(rw)));
  SDL_RWclose(rw);
  SDL_FreeSurface(s);
  return buf;
}

// The frame drawn so far.
struct Frame {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * w + x] & 0xFFFFFF; }
};

inline Frame Read() {
  Frame f;
  EXPECT_TRUE(r3dReadFramePixels(&f.px, &f.w, &f.h));
  return f;
}

// Starts a frame filled with one opaque colour.
inline void Clear(uint32_t rgb) {
  r3dBeginFrame();
  Draw2DBox(0, 0, R3D_WINDOW_WIDTH, R3D_WINDOW_HEIGHT, 0xFF000000 | rgb);
}

// The bounding box of the pixels that differ from `background`.
struct Ink {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // right, bottom inclusive
  bool Any() const { return right >= 0; }
};

inline Ink FindInk(const Frame& f, uint32_t background) {
  Ink ink;
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x)
      if (f.At(x, y) != background) {
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
  return ink;
}

}  // namespace rt
