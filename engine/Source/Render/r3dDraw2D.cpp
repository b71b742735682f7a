// Boxes and skin images over SDL's renderer, drawn in call order: a filled
// or copied rectangle per box, a textured quad where the texture mapping is
// no upright rectangle. SDL puts pixel centres at half coordinates, so a box
// from x to x + w covers exactly those pixels without a half-pixel shift.
#include "r3dDraw2D.h"

#include "RenderInternal.h"
#include "r3d.h"
#include "r3dWindow.h"

#include <SDL_image.h>

#include <climits>
#include <cmath>

namespace {

SDL_Color ToColor(uint32_t argb) {
  return SDL_Color{static_cast<Uint8>(argb >> 16), static_cast<Uint8>(argb >> 8), static_cast<Uint8>(argb),
                   static_cast<Uint8>(argb >> 24)};
}

// True when every pixel of the picture is fully opaque, so that drawing it
// with an opaque colour may copy instead of blend (the same pixels, and the
// software renderer copies a background several times faster than it
// blends one).
bool IsOpaque(SDL_Surface* s) {
  if (!s->format->Amask) return true;
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
  if (!argb) return false;
  bool opaque = true;
  for (int y = 0; y < argb->h && opaque; ++y) {
    const auto* row =
        reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) + y * argb->pitch);
    for (int x = 0; x < argb->w; ++x)
      if ((row[x] >> 24) != 0xFF) {
        opaque = false;
        break;
      }
  }
  SDL_FreeSurface(argb);
  return opaque;
}

// The pixels whose centres (at half coordinates) lie in [x, x + w) and
// [y, y + h).
int CoveredEdge(float edge) { return static_cast<int>(std::ceil(edge - 0.5f)); }
SDL_Rect PixelRect(float x, float y, float w, float h) {
  const int left = CoveredEdge(x), top = CoveredEdge(y);
  return SDL_Rect{left, top, CoveredEdge(x + w) - left, CoveredEdge(y + h) - top};
}

// The texels a record maps onto a box when it names an upright rectangle of
// whole texels, as the skin images' records do.
bool TexelRect(const r3dTexCoords& tc, int tw, int th, SDL_Rect* out) {
  const float u0 = tc.uv0[0][0], v0 = tc.uv0[0][1], u1 = tc.uv0[2][0], v1 = tc.uv0[2][1];
  if (tc.uv0[1][0] != u1 || tc.uv0[1][1] != v0 || tc.uv0[3][0] != u0 || tc.uv0[3][1] != v1) return false;
  if (!(u0 < u1 && v0 < v1)) return false;
  const float edges[4] = {u0 * tw, v0 * th, u1 * tw, v1 * th};
  int whole[4];
  for (int i = 0; i < 4; ++i) {
    whole[i] = static_cast<int>(std::lround(edges[i]));
    if (std::fabs(edges[i] - static_cast<float>(whole[i])) > 1e-3f) return false;
  }
  if (whole[0] < 0 || whole[1] < 0 || whole[2] > tw || whole[3] > th) return false;
  *out = SDL_Rect{whole[0], whole[1], whole[2] - whole[0], whole[3] - whole[1]};
  return true;
}

const r3dTexCoords kWholeTexture = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}};

}  // namespace

std::unique_ptr<r3dTexture> r3dTexture::FromPng(const void* png, size_t size) {
  if (!png || size == 0 || size > INT_MAX) return nullptr;
  std::unique_ptr<r3dTexture> t(new r3dTexture());
  const auto* bytes = static_cast<const unsigned char*>(png);
  t->png_.assign(bytes, bytes + size);
  if (!t->Upload()) return nullptr;
  return t;
}

r3dTexture::~r3dTexture() {
  if (texture_) SDL_DestroyTexture(texture_);
}

// Decodes the kept PNG (nothing but PNG is taken) and makes the texture:
// pictures without alpha give an opaque texture, with alpha keep it.
bool r3dTexture::Upload() {
  SDL_Renderer* renderer = r3dSdlRenderer();
  if (!renderer) return false;
  SDL_RWops* rw = SDL_RWFromConstMem(png_.data(), static_cast<int>(png_.size()));
  if (!rw) return false;
  SDL_Surface* surface = IMG_LoadPNG_RW(rw);
  SDL_RWclose(rw);
  if (!surface) return false;
  opaque_ = IsOpaque(surface);
  SDL_RendererInfo info;
  bool fits = SDL_GetRendererInfo(renderer, &info) == 0 &&
              (info.max_texture_width <= 0 ||
               (surface->w <= info.max_texture_width && surface->h <= info.max_texture_height));
  if (fits) texture_ = SDL_CreateTextureFromSurface(renderer, surface);
  width_ = surface->w;
  height_ = surface->h;
  SDL_FreeSurface(surface);
  if (!texture_) return false;
  SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
  return true;
}

void r3dTexture::ReleaseForReset() {
  r3d_assert(r3dIsMainThread());
  if (texture_) SDL_DestroyTexture(texture_);
  texture_ = nullptr;
}

void r3dTexture::RestoreAfterReset() {
  r3d_assert(r3dIsMainThread());
  if (!texture_) Upload();
}

void Draw2DBox(float x, float y, float w, float h, uint32_t colour, const r3dTexture* texture,
               const r3dTexCoords* coords) {
  r3d_assert(r3dIsMainThread());
  if (!r3dDeviceAvailable()) return;
  const r3dTexCoords& tc = coords ? *coords : kWholeTexture;
  const SDL_Color c = ToColor(colour);
  SDL_Texture* handle = texture ? texture->Handle() : nullptr;
  if (texture && !handle) return;  // lost with the device and not yet back
  // Blending an opaque pixel over anything gives that pixel: copy then.
  const bool opaque = c.a == 0xFF && (!texture || texture->Opaque());
  const SDL_BlendMode mode = opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND;
  SDL_Renderer* renderer = r3dSdlRenderer();

  // Boxes are rectangles, and the renderers fill and copy rectangles far
  // faster than they rasterise triangles; a rectangle covers the pixels
  // whose centres lie in the box, as the quad would.
  const SDL_Rect dst = PixelRect(x, y, w, h);
  if (!texture) {
    if (dst.w <= 0 || dst.h <= 0) return;
    SDL_SetRenderDrawBlendMode(renderer, mode);
    SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
    SDL_RenderFillRect(renderer, &dst);
    return;
  }
  SDL_SetTextureBlendMode(handle, mode);
  SDL_Rect src;
  if (TexelRect(tc, texture->Width(), texture->Height(), &src)) {
    if (dst.w <= 0 || dst.h <= 0) return;
    SDL_SetTextureColorMod(handle, c.r, c.g, c.b);
    SDL_SetTextureAlphaMod(handle, c.a);
    SDL_RenderCopy(renderer, handle, &src, &dst);
    return;
  }
  // Any other mapping (mirrored, rotated, between texels): the quad itself,
  // tinted by its corners' colour alone.
  SDL_SetTextureColorMod(handle, 255, 255, 255);
  SDL_SetTextureAlphaMod(handle, 255);
  const float px[4] = {x, x + w, x + w, x};
  const float py[4] = {y, y, y + h, y + h};
  SDL_Vertex v[4];
  for (int i = 0; i < 4; ++i) v[i] = SDL_Vertex{{px[i], py[i]}, c, {tc.uv0[i][0], tc.uv0[i][1]}};
  static const int kIndices[6] = {0, 1, 2, 0, 2, 3};
  SDL_RenderGeometry(renderer, handle, v, 4, kIndices, 6);
}

SkinImage::SkinImage(const void* png, size_t size, int nominalWidth, int nominalHeight) {
  r3d_assert(r3dIsMainThread());
  texture_ = r3dTexture::FromPng(png, size);
  if (!texture_) return;
  uScale = static_cast<float>(nominalWidth) / static_cast<float>(texture_->Width());
  vScale = static_cast<float>(nominalHeight) / static_cast<float>(texture_->Height());
}

void DrawImage(const SkinImage& image, float x, float y, float w, float h, uint32_t colour) {
  if (!image.texture()) return;
  const float u = image.uScale, v = image.vScale;
  const r3dTexCoords tc = {{{0, 0}, {u, 0}, {u, v}, {0, v}}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}};
  Draw2DBox(x, y, w, h, colour, image.texture(), &tc);
}
