// The embedded resources: every skin image is a whole PNG of its size, the
// icon and the "System" face are there, nothing else answers, and the skin
// painter makes the same bytes on every run.
#include "Resources.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

namespace {

struct PngInfo {
  bool decoded = false;
  uint32_t width = 0, height = 0;
  int bitDepth = 0, colourType = -1;
};

struct MemReader {
  const unsigned char* data;
  size_t size, pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
  if (n > r->size - r->pos) png_error(png, "read past the end");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

// Decodes the whole picture with libpng, so a cut stream, a bad chunk CRC or
// a broken zlib stream fails, not only a bad header.
PngInfo DecodePng(const unsigned char* data, size_t size) {
  PngInfo info;
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return info;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop pi = png_create_info_struct(png);
  MemReader reader{data, size, 0};
  std::vector<unsigned char> row;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &pi, nullptr);
    return PngInfo{};
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, pi);
  info.width = png_get_image_width(png, pi);
  info.height = png_get_image_height(png, pi);
  info.bitDepth = png_get_bit_depth(png, pi);
  info.colourType = png_get_color_type(png, pi);
  row.resize(png_get_rowbytes(png, pi));
  for (uint32_t y = 0; y < info.height; ++y) png_read_row(png, row.data(), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &pi, nullptr);
  info.decoded = true;
  return info;
}

std::string Bytes(const char* type, int id) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!FindResource(type, id, &data, &size)) return {};
  return std::string(reinterpret_cast<const char*>(data), size);
}

struct ImageCase {
  int id;
  uint32_t width, height;
  int colourType;
};

// The screens' pictures with the PNG sizes they are drawn from.
const ImageCase kImages[] = {
    {148, 1024, 1024, PNG_COLOR_TYPE_RGB_ALPHA}, {149, 1024, 1024, PNG_COLOR_TYPE_RGB_ALPHA},
    {158, 1024, 1024, PNG_COLOR_TYPE_RGB_ALPHA}, {137, 4, 16, PNG_COLOR_TYPE_RGB},
    {138, 32, 32, PNG_COLOR_TYPE_RGB_ALPHA},     {151, 512, 128, PNG_COLOR_TYPE_RGB_ALPHA},
    {153, 256, 64, PNG_COLOR_TYPE_RGB_ALPHA},    {154, 128, 64, PNG_COLOR_TYPE_RGB_ALPHA},
    {156, 128, 64, PNG_COLOR_TYPE_RGB_ALPHA},    {159, 64, 64, PNG_COLOR_TYPE_RGB_ALPHA},
    {160, 64, 64, PNG_COLOR_TYPE_RGB_ALPHA},     {161, 64, 64, PNG_COLOR_TYPE_RGB_ALPHA},
    {140, 512, 128, PNG_COLOR_TYPE_RGB_ALPHA},   {141, 512, 128, PNG_COLOR_TYPE_RGB_ALPHA},
};

TEST(Resources, EverySkinImageIsAWholePngOfItsSize) {
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE("image " + std::to_string(c.id));
    std::string png = Bytes(RES_TYPE_IMAGE, c.id);
    ASSERT_FALSE(png.empty());
    PngInfo info = DecodePng(reinterpret_cast<const unsigned char*>(png.data()), png.size());
    ASSERT_TRUE(info.decoded);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.bitDepth, 8);
    EXPECT_EQ(info.colourType, c.colourType);
  }
}

TEST(Resources, IconIsAnRgbaPng) {
  std::string png = Bytes(RES_TYPE_ICON, RES_ICON_APP);
  PngInfo info = DecodePng(reinterpret_cast<const unsigned char*>(png.data()), png.size());
  ASSERT_TRUE(info.decoded);
  EXPECT_EQ(info.width, 128u);
  EXPECT_EQ(info.height, 128u);
  EXPECT_EQ(info.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
}

TEST(Resources, SystemFontIsTheInstalledRobotoCondensed) {
  std::string font = Bytes(RES_TYPE_FONT, RES_FONT_SYSTEM);
  ASSERT_FALSE(font.empty());
  EXPECT_TRUE(font == mt::ReadFile(MORVANE_FONT_SYSTEM_PATH)) << "embedded " << font.size() << " bytes";
}

TEST(Resources, UnknownTypeOrIdIsNotFound) {
  struct Case {
    const char* type;
    int id;
  };
  const Case cases[] = {{"IMAGE", 150},  {"IMAGE", 0},   {"IMAGE", -148}, {"image", 148},
                        {"IMAGE ", 148}, {"ICON", 148},  {"FONT", 5},     {"ICON", 1},
                        {"", 148},       {nullptr, 148}, {"DATA", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type ? c.type : "(null)") + "/" + std::to_string(c.id));
    const unsigned char* data = reinterpret_cast<const unsigned char*>("untouched");
    size_t size = 1234;
    const unsigned char* before = data;
    EXPECT_FALSE(FindResource(c.type, c.id, &data, &size));
    EXPECT_EQ(data, before);
    EXPECT_EQ(size, 1234u);
  }
  // Presence alone may be asked.
  EXPECT_TRUE(FindResource(RES_TYPE_IMAGE, RES_IMAGE_BG_MAIN, nullptr, nullptr));
}

// Two runs of the painter give the same files, and those are the bytes the
// build embedded: nothing of the time, the place or the run gets in.
TEST(Resources, SkinPainterIsReproducible) {
  mt::TempDir first, second;
  mt::ProcOptions options;
  options.timeout = std::chrono::minutes(10);  // a sanitizer build paints slowly
  for (const mt::TempDir* dir : {&first, &second}) {
    mt::ProcResult r = mt::Run(
        {MORVANE_SKIN_ART_PATH, "--regular", MORVANE_FONT_SANS_PATH, "--bold", MORVANE_FONT_SANS_BOLD_PATH,
         "--condensed-bold", MORVANE_FONT_SANS_CONDENSED_BOLD_PATH, dir->path()},
        options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::map<std::string, std::string> a = mt::ReadTree(first.path()), b = mt::ReadTree(second.path());
  ASSERT_EQ(a.size(), std::size(kImages) + 1);
  EXPECT_TRUE(a == b);
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE("image " + std::to_string(c.id));
    EXPECT_TRUE(a["image-" + std::to_string(c.id) + ".png"] == Bytes(RES_TYPE_IMAGE, c.id));
  }
  EXPECT_TRUE(a["icon.png"] == Bytes(RES_TYPE_ICON, RES_ICON_APP));
}

}  // namespace
