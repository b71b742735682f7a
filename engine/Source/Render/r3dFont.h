// Fonts: a TrueType face at a point size, drawn in one colour.
//
// The pixel height (the character's em height) is the point size at 96 dots
// per inch, rounded: 12 pt is 16 pixels, 10 pt 13, 8 pt 11, 11 pt 15. Lines
// are one font height apart; newlines start new lines.
//
// Rendered lines are kept as textures per font (white, tinted at drawing),
// so a frame that draws the same texts again costs a copy per line. Entries
// not used for a few frames are dropped once the cache grows large.
//
// Thread safety: window thread only (asserted).
#pragma once

#include "r3dRender.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct SDL_Texture;
typedef struct _TTF_Font TTF_Font;

enum { R3D_FONT_BOLD = 1, R3D_FONT_ITALIC = 2 };
// DrawTextBox flags.
enum { R3D_TEXT_CENTRED = 1 };

class r3dFont : public r3dIResource {
 public:
  // Keeps the face name (cut to 79 characters), size and flags; nothing is
  // made until Create.
  r3dFont(const char* face, int sizePt, int flags);
  ~r3dFont() override;

  // Makes the font from TrueType bytes (copied). Logs "r3dFont: Creating %s
  // %dpt" before and "r3dFont: Finished creating %s %dpt" after; bytes that
  // make no font are a fatal error.
  void Create(const void* ttf, size_t size);
  bool IsCreated() const { return font_ != nullptr; }

  const char* FaceName() const { return face_; }
  int PixelHeight() const { return pixelHeight_; }
  // Distance of two lines.
  int LineHeight() const;

  // Centred (flags bit 0): broken into lines at blanks to fit w, centred
  // horizontally and vertically in the box and clipped to it. Otherwise the
  // top-left corner is at (x, y), nothing is clipped and w, h are ignored.
  void DrawTextBox(float x, float y, float w, float h, uint32_t colour, const char* text, int flags);
  // printf formatting into 4096 bytes (longer output is cut), drawn at (x, y).
  void PrintText(float x, float y, uint32_t colour, const char* fmt, ...)
      __attribute__((format(printf, 5, 6)));
  // The size the text takes drawn at a point; 0 x 0 for an empty text.
  void GetTextExtent(const char* text, float* width, float* height);
  // A line of text as it fits in `maxWidth` pixels: the text itself when it
  // fits, else as many of its first characters (whole UTF-8 characters) as
  // fit followed by an ellipsis (U+2026); "" when not even that fits.
  // Measures afresh on every call: callers that draw the result every frame
  // keep it.
  std::string FitText(const std::string& line, float maxWidth);

  void RestoreAfterReset() override {}
  void ReleaseForReset() override;

  // Lines held in the cache (tests look at its bound).
  size_t CachedLines() const { return cache_.size(); }

 private:
  struct Line {
    int width = 0;
    SDL_Texture* texture = nullptr;  // made at the first drawing
    uint64_t lastUsed = 0;
  };
  Line& Cached(const std::string& line);
  void DrawLine(const std::string& line, int x, int y, uint32_t colour);
  void Trim();

  char face_[80];
  int size_;
  int flags_;
  int pixelHeight_;
  std::vector<unsigned char> ttf_;
  TTF_Font* font_ = nullptr;
  std::unordered_map<std::string, Line> cache_;
};
