// The launcher's look: its four fonts and its skin images, made once by the
// window set-up from the embedded resources and kept for the whole run.
// Window thread only.
#pragma once

#include "r3dDraw2D.h"
#include "r3dFont.h"

extern r3dFont* gFontText;   // 12 pt: edit boxes, status text, server status, login message
extern r3dFont* gFontNews;   // 10 pt: the news list
extern r3dFont* gFontSmall;  // 8 pt: the version line
extern r3dFont* gFontLink;   // 11 pt: the "Forgot Password ?" link

// Makes the fonts from the embedded "System" face, in the order above.
void CreateLauncherFonts();
// Makes every skin image of the table; one that does not decode draws
// nothing, as a missing one does.
void CreateSkinImages();
// The image with the resource id (RES_IMAGE_*); an image without texture
// for an id that is not in the table.
const SkinImage& Skin(int id);
