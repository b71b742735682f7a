// Writes a canvas as an 8-bit PNG with libpng: no time or text chunks, fixed
// compression settings, so the same pixels always give the same file.
#pragma once

#include "Canvas.h"

#include <string>

// False with a reason when the file cannot be written.
bool WritePng(const std::string& path, const Canvas& canvas, bool withAlpha, uint32_t ditherSeed,
              std::string& why);
