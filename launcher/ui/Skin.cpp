/*
 * Builds the launcher's fonts and pictures from embedded resources and hands the pictures out by
 * resource id. CreateLauncherFonts and CreateSkinImages have to run before anything is drawn: the
 * font pointers are null until then, and Skin finds no image in the map. Lookups load nothing
 * themselves, so a picture has to be listed in the size table to be found at all.
 */
#include "Skin.h"

#include "Resources.h"
#include "r3d.h"

#include <map>

r3dFont* gFontText = nullptr;
r3dFont* gFontNews = nullptr;
r3dFont* gFontSmall = nullptr;
r3dFont* gFontLink = nullptr;

namespace {

struct ImageSize {
  int id, width, height;  // the used part of the PNG
};
constexpr ImageSize kImages[] = {
    {RES_IMAGE_BG_LOGIN, 785, 650},   {RES_IMAGE_BG_MAIN, 785, 650},    {RES_IMAGE_BG_SPLASH, 785, 650},
    {RES_IMAGE_PROGRESS, 4, 8},       {RES_IMAGE_CLOSE_HOVER, 32, 32},  {RES_IMAGE_LOGIN_HOVER, 455, 72},
    {RES_IMAGE_LINK0_HOVER, 130, 52}, {RES_IMAGE_LINK1_HOVER, 89, 52},  {RES_IMAGE_LINK2_HOVER, 99, 52},
    {RES_IMAGE_LINK3_HOVER, 45, 52},  {RES_IMAGE_LINK4_HOVER, 48, 52},  {RES_IMAGE_LINK5_HOVER, 48, 52},
    {RES_IMAGE_PLAY, 276, 127},       {RES_IMAGE_PLAY_HOVER, 276, 127},
};

// Made once, never freed: the renderer keeps them as device resources.
std::map<int, SkinImage*>& Images() {
  // Held through a pointer so that no destructor runs at exit and takes the map away from code
  // that still draws.
  static auto* images = new std::map<int, SkinImage*>;
  return *images;
}

r3dFont* MakeFont(int sizePt, const unsigned char* ttf, size_t size) {
  auto* font = new r3dFont("System", sizePt, 0);
  font->Create(ttf, size);
  return font;
}

}  // namespace

void CreateLauncherFonts() {
  const unsigned char* ttf = nullptr;
  size_t size = 0;
  if (!FindResource(RES_TYPE_FONT, RES_FONT_SYSTEM, &ttf, &size))
    r3dFatal("the launcher's font is missing from its resources\n");
  gFontText = MakeFont(12, ttf, size);
  gFontNews = MakeFont(10, ttf, size);
  gFontSmall = MakeFont(8, ttf, size);
  gFontLink = MakeFont(11, ttf, size);
}

void CreateSkinImages() {
  for (const ImageSize& image : kImages) {
    const unsigned char* png = nullptr;
    size_t size = 0;
    // The result is not checked: a picture that is not found still gets its map entry.
    FindResource(RES_TYPE_IMAGE, image.id, &png, &size);
    Images()[image.id] = new SkinImage(png, size, image.width, image.height);
  }
}

const SkinImage& Skin(int id) {
  // Made on the first call and kept, so the reference returned for an unknown id stays valid.
  static const SkinImage* none = new SkinImage(nullptr, 0, 0, 0);
  const auto it = Images().find(id);
  return it == Images().end() ? *none : *it->second;
}
