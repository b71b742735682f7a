// Boxes and skin images over SDL_RenderGeometry: one quad per box, drawn in
// call order. SDL puts pixel centres at half coordinates, so a box from x to
// x + w covers exactly those pixels without the half-pixel shift Direct3D 9
// needed.
#include "r3dDraw2D.h"

#include "RenderInternal.h"
#include "r3d.h"
#include "r3dWindow.h"

#include <SDL_image.h>

#include <climits>

namespace {

SDL_Color ToColor(uint32_t argb) {
  return SDL_Color{static_cast<Uint8>(argb >> 16), static_cast<Uint8>(argb >> 8), static_cast<Uint8>(argb),
                   static_cast<Uint8>(argb >> 24)};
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
  const float px[4] = {x, x + w, x + w, x};
  const float py[4] = {y, y, y + h, y + h};
  SDL_Vertex v[4];
  for (int i = 0; i < 4; ++i) v[i] = SDL_Vertex{{px[i], py[i]}, c, {tc.uv0[i][0], tc.uv0[i][1]}};
  static const int kIndices[6] = {0, 1, 2, 0, 2, 3};
  SDL_Texture* handle = texture ? texture->Handle() : nullptr;
  if (texture && !handle) return;  // lost with the device and not yet back
  SDL_RenderGeometry(r3dSdlRenderer(), handle, v, 4, kIndices, 6);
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
