/*
 * Writes a canvas to disk as an 8-bit PNG through libpng. The canvas is converted to bytes first,
 * then the file is opened and the rows are handed over one at a time. Each failure returns false
 * with a reason that starts with the path, and the file handle closes itself on every return.
 */
#include "PngFile.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

bool WritePng(const std::string& path, const Canvas& canvas, bool withAlpha, uint32_t ditherSeed,
              std::string& why) {
  std::vector<uint8_t> bytes = canvas.Bytes(withAlpha, ditherSeed);
  const size_t stride = static_cast<size_t>(canvas.Width()) * (withAlpha ? 4 : 3);
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Covers both creation failures, since `info` stays null when `png` is null.
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    why = path + ": libpng could not start";
    return false;
  }
  // libpng reports its errors by longjmp; nothing with a destructor is made
  // between here and the end of the writing.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    why = path + ": libpng failed to write";
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(canvas.Width()), static_cast<png_uint_32>(canvas.Height()),
               8, withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);  // level 9 takes several times longer on grainy art for a few per cent
  png_write_info(png, info);
  for (int y = 0; y < canvas.Height(); ++y)
    png_write_row(png, bytes.data() + stride * static_cast<size_t>(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // The closer ignores what fclose returns, so buffered data is forced out here, where a full disk
  // can still be reported.
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
