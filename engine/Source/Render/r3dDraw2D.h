// 2D drawing: boxes filled with a colour or covered with a texture, and the
// skin images made from PNG bytes.
//
// Coordinates are window pixels, (0, 0) top-left; a box at (x, y) of size
// (w, h) covers the pixels from x to x + w and from y to y + h. Colours are
// 0xAARRGGBB; a textured box multiplies texture and colour, and every box is
// blended over what is already drawn (source alpha, one minus source alpha).
// Each box is drawn in call order, so later boxes and text cover it.
//
// Thread safety: window thread only.
#pragma once

#include "r3dRender.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct SDL_Texture;

// A texture decoded from PNG bytes. It keeps the bytes, so it comes back by
// itself after SDL lost its textures.
class r3dTexture : public r3dIResource {
 public:
  // nullptr when the bytes are no PNG the decoder takes, or the picture is
  // larger than the renderer's textures may be.
  static std::unique_ptr<r3dTexture> FromPng(const void* png, size_t size);
  ~r3dTexture() override;

  int Width() const { return width_; }
  int Height() const { return height_; }
  SDL_Texture* Handle() const { return texture_; }
  // Every texel fully opaque.
  bool Opaque() const { return opaque_; }

  void RestoreAfterReset() override;
  void ReleaseForReset() override;

 private:
  r3dTexture() = default;
  bool Upload();

  std::vector<unsigned char> png_;
  SDL_Texture* texture_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool opaque_ = false;
};

// Texture coordinates of a box, corners in the order top-left, top-right,
// bottom-right, bottom-left. Set 1 is accepted for the callers' sake and not
// sampled (nothing the launcher draws uses a second channel).
struct r3dTexCoords {
  float uv0[4][2];
  float uv1[4][2];
};

// Draws one box now. Without `coords` the texture is spread over the box
// from (0, 0) to (1, 1). Sampling takes the nearest texel.
void Draw2DBox(float x, float y, float w, float h, uint32_t colour, const r3dTexture* texture = nullptr,
               const r3dTexCoords* coords = nullptr);

// A skin picture: its meaningful part is the nominal size in the top-left
// corner of the PNG (whose sides are powers of two). uScale and vScale are
// the used area's right and bottom edges in texture coordinates. An image
// whose bytes do not decode has no texture and draws nothing.
class SkinImage {
 public:
  SkinImage(const void* png, size_t size, int nominalWidth, int nominalHeight);

  float uScale = 0.0f;
  float vScale = 0.0f;
  const r3dTexture* texture() const { return texture_.get(); }

 private:
  std::unique_ptr<r3dTexture> texture_;
};

// The image's used area stretched over the box; nothing without a texture.
void DrawImage(const SkinImage& image, float x, float y, float w, float h, uint32_t colour);
