// Fonts over SDL_ttf. Each distinct line is rendered once, white, into a
// texture kept in the font's cache and tinted with the drawing colour; the
// widths that layout and measuring need come from the same entries.
#include "r3dFont.h"

#include "RenderInternal.h"
#include "r3d.h"
#include "r3dWindow.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Lines kept per font before unused ones are dropped: well above what the
// busiest screen draws in one frame (news, links, fields, status).
constexpr size_t kCacheLimit = 256;

std::vector<std::string> SplitLines(const char* text) {
  std::vector<std::string> lines;
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p == '\n' || *p == '\0') {
      std::string line(start, p);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  return lines;
}

}  // namespace

r3dFont::r3dFont(const char* face, int sizePt, int flags) : size_(sizePt), flags_(flags) {
  std::snprintf(face_, sizeof(face_), "%s", face ? face : "");
  // Point size at 96 dots per inch, to the nearest pixel.
  pixelHeight_ = (sizePt * 96 + 36) / 72;
}

r3dFont::~r3dFont() {
  ReleaseForReset();
  if (font_) TTF_CloseFont(font_);
}

void r3dFont::Create(const void* ttf, size_t size) {
  r3d_assert(r3dIsMainThread());
  r3dLogWrite("r3dFont: Creating %s %dpt\n", face_, size_);
  if (!TTF_WasInit() && TTF_Init() != 0) r3dFatal("Unable to create d3dxfont %s, hr=%d\n", face_, -1);
  if (ttf && size > 0 && size <= INT_MAX) {
    const auto* bytes = static_cast<const unsigned char*>(ttf);
    ttf_.assign(bytes, bytes + size);  // SDL_ttf reads the face from it for the font's whole life
    if (SDL_RWops* rw = SDL_RWFromConstMem(ttf_.data(), static_cast<int>(ttf_.size())))
      font_ = TTF_OpenFontRW(rw, 1, pixelHeight_);
  }
  if (!font_) {
    r3dLogWrite("SDL_ttf: %s\n", TTF_GetError());
    r3dFatal("Unable to create d3dxfont %s, hr=%d\n", face_, -1);
  }
  int style = TTF_STYLE_NORMAL;
  if (flags_ & R3D_FONT_BOLD) style |= TTF_STYLE_BOLD;
  if (flags_ & R3D_FONT_ITALIC) style |= TTF_STYLE_ITALIC;
  TTF_SetFontStyle(font_, style);
  r3dLogWrite("r3dFont: Finished creating %s %dpt\n", face_, size_);
}

int r3dFont::LineHeight() const { return font_ ? TTF_FontHeight(font_) : 0; }

r3dFont::Line& r3dFont::Cached(const std::string& line) {
  auto it = cache_.find(line);
  if (it == cache_.end()) {
    Trim();
    Line entry;
    int w = 0, h = 0;
    if (!line.empty() && TTF_SizeUTF8(font_, line.c_str(), &w, &h) == 0) entry.width = w;
    it = cache_.emplace(line, entry).first;
  }
  it->second.lastUsed = r3dFrameCount();
  return it->second;
}

// Drops the lines not drawn or measured in this frame or the one before,
// once the cache is full; a frame's own lines always stay.
void r3dFont::Trim() {
  if (cache_.size() < kCacheLimit) return;
  const uint64_t now = r3dFrameCount();
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (it->second.lastUsed + 1 < now) {
      if (it->second.texture) SDL_DestroyTexture(it->second.texture);
      it = cache_.erase(it);
    } else {
      ++it;
    }
  }
}

void r3dFont::ReleaseForReset() {
  r3d_assert(cache_.empty() || r3dIsMainThread());
  for (auto& [text, line] : cache_)
    if (line.texture) SDL_DestroyTexture(line.texture);
  cache_.clear();
}

void r3dFont::DrawLine(const std::string& text, int x, int y, uint32_t colour) {
  if (text.empty()) return;
  Line& line = Cached(text);
  SDL_Renderer* renderer = r3dSdlRenderer();
  if (!line.texture) {
    SDL_Surface* s = TTF_RenderUTF8_Blended(font_, text.c_str(), SDL_Color{255, 255, 255, 255});
    if (!s) return;
    line.texture = SDL_CreateTextureFromSurface(renderer, s);
    SDL_FreeSurface(s);
    if (!line.texture) return;
    SDL_SetTextureBlendMode(line.texture, SDL_BLENDMODE_BLEND);
  }
  int w = 0, h = 0;
  SDL_QueryTexture(line.texture, nullptr, nullptr, &w, &h);
  SDL_SetTextureColorMod(line.texture, static_cast<Uint8>(colour >> 16), static_cast<Uint8>(colour >> 8),
                         static_cast<Uint8>(colour));
  SDL_SetTextureAlphaMod(line.texture, static_cast<Uint8>(colour >> 24));
  const SDL_Rect dst{x, y, w, h};
  SDL_RenderCopy(renderer, line.texture, nullptr, &dst);
}

void r3dFont::DrawTextBox(float x, float y, float w, float h, uint32_t colour, const char* text, int flags) {
  r3d_assert(r3dIsMainThread());
  r3d_assert(font_ != nullptr);
  if (!r3dDeviceAvailable() || !text) return;
  // Truncation toward zero before the additions, as the box was always
  // computed.
  const int left = static_cast<int>(x), top = static_cast<int>(y);
  const int width = static_cast<int>(w), height = static_cast<int>(h);
  const int lineHeight = LineHeight();

  if (!(flags & R3D_TEXT_CENTRED)) {
    int lineTop = top;
    for (const std::string& line : SplitLines(text)) {
      DrawLine(line, left, lineTop, colour);
      lineTop += lineHeight;
    }
    return;
  }

  // Greedy word wrap: a line takes words while they fit; a word wider than
  // the box stands on a line of its own and is clipped.
  std::vector<std::string> lines;
  for (const std::string& paragraph : SplitLines(text)) {
    std::string current;
    size_t pos = 0;
    bool any = false;
    while (pos <= paragraph.size()) {
      size_t end = paragraph.find(' ', pos);
      if (end == std::string::npos) end = paragraph.size();
      const std::string word = paragraph.substr(pos, end - pos);
      pos = end + 1;
      if (word.empty()) continue;
      const std::string candidate = current.empty() ? word : current + " " + word;
      if (!current.empty() && Cached(candidate).width > width) {
        lines.push_back(current);
        current = word;
      } else {
        current = candidate;
      }
      any = true;
    }
    if (any)
      lines.push_back(current);
    else
      lines.emplace_back();
  }

  SDL_Renderer* renderer = r3dSdlRenderer();
  const SDL_Rect clip{left, top, std::max(width, 0), std::max(height, 0)};
  if (clip.w == 0 || clip.h == 0) return;
  SDL_RenderSetClipRect(renderer, &clip);
  int lineTop = top + (height - lineHeight * static_cast<int>(lines.size())) / 2;
  for (const std::string& line : lines) {
    const int lineWidth = line.empty() ? 0 : Cached(line).width;
    DrawLine(line, left + (width - lineWidth) / 2, lineTop, colour);
    lineTop += lineHeight;
  }
  SDL_RenderSetClipRect(renderer, nullptr);
}

void r3dFont::PrintText(float x, float y, uint32_t colour, const char* fmt, ...) {
  char buf[4096];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof(buf), fmt, args);
  va_end(args);
  DrawTextBox(x, y, -1, -1, colour, buf, 0);
}

void r3dFont::GetTextExtent(const char* text, float* width, float* height) {
  r3d_assert(r3dIsMainThread());
  r3d_assert(font_ != nullptr);
  *width = 0;
  *height = 0;
  if (!text || !*text) return;
  int widest = 0, count = 0;
  for (const std::string& line : SplitLines(text)) {
    widest = std::max(widest, line.empty() ? 0 : Cached(line).width);
    ++count;
  }
  *width = static_cast<float>(widest);
  *height = static_cast<float>(count * LineHeight());
}

std::string r3dFont::FitText(const std::string& line, float maxWidth) {
  r3d_assert(r3dIsMainThread());
  r3d_assert(font_ != nullptr);
  static const char kEllipsis[] = "\xE2\x80\xA6";
  const int limit = static_cast<int>(maxWidth);
  auto widthOf = [&](const std::string& text) {
    int w = 0, h = 0;
    return text.empty() || TTF_SizeUTF8(font_, text.c_str(), &w, &h) != 0 ? 0 : w;
  };
  if (widthOf(line) <= limit) return line;

  // SDL_ttf counts the characters that fit; they become bytes here.
  int extent = 0, count = 0;
  const int room = limit - widthOf(kEllipsis);
  if (room < 0) return "";
  if (room == 0 || TTF_MeasureUTF8(font_, line.c_str(), room, &extent, &count) != 0) count = 0;
  auto nextCharacter = [&](size_t at) {
    ++at;
    while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
    return at;
  };
  size_t bytes = 0;
  for (int n = 0; n < count && bytes < line.size(); ++n) bytes = nextCharacter(bytes);
  // Kerning at the cut, or bytes that are no UTF-8, can make the count one
  // too many; the result is measured as drawn until it fits.
  for (;;) {
    std::string fitted = line.substr(0, bytes);
    while (!fitted.empty() && fitted.back() == ' ') fitted.pop_back();
    fitted += kEllipsis;
    if (bytes == 0 || widthOf(fitted) <= limit) return fitted;
    size_t previous = 0;
    for (size_t at = 0; at < bytes; at = nextCharacter(at)) previous = at;
    bytes = previous;
  }
}
