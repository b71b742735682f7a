// The launcher's skin: every picture the screens draw, painted from code.
// Each picture knows its PNG size and the nominal (used) rectangle in its
// top-left corner; the coordinates of the screens' texts and widgets are
// written out here so that the art leaves them room and contrast.
#pragma once

#include "Canvas.h"
#include "Typeface.h"

#include <functional>
#include <string>

struct SkinFonts {
  const Typeface& regular;
  const Typeface& bold;
  const Typeface& condensedBold;
};

struct SkinPicture {
  std::string fileName;  // "image-148.png", "icon.png"
  bool withAlpha;        // RGBA, else RGB
  Canvas canvas;         // of the PNG's size
};

// Paints one picture after another and hands each to `sink` (which writes it);
// stops and returns false as soon as the sink does.
bool PaintSkin(const SkinFonts& fonts, const std::function<bool(const SkinPicture&)>& sink);
