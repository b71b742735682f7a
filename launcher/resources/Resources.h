// The launcher's embedded resources: the skin images, the window icon and the
// face the launcher draws its "System" text with, built into the program
// (nothing is read from disk at run time) and found by (type, id).
//
//   type     id         what
//   "IMAGE"  137..161   the skin images, PNG, ids below (tools/skin-art paints them)
//   "ICON"   5          the window icon: PNG, 128 x 128 RGBA
//   "FONT"   1          Roboto Condensed (RobotoCondensed-Regular.ttf), the
//                       "System" face
//   "DATA"   200        the Steam client library, only in a build that names
//                       one (MORVANE_STEAM_API_LIBRARY; then
//                       CarriesSteamApi() is true)
//
// The tables are constant and the lookup keeps no state, so any thread may
// call it at any time.
#pragma once

#include <cstddef>

inline constexpr const char RES_TYPE_IMAGE[] = "IMAGE";
inline constexpr const char RES_TYPE_ICON[] = "ICON";
inline constexpr const char RES_TYPE_FONT[] = "FONT";
inline constexpr const char RES_TYPE_DATA[] = "DATA";

// "IMAGE" ids. Every picture sits in the top-left corner of a PNG with
// power-of-two sides: PNG size / used size.
enum {
  RES_IMAGE_BG_LOGIN = 148,     // 1024 x 1024 / 785 x 650, login screen
  RES_IMAGE_BG_MAIN = 149,      // 1024 x 1024 / 785 x 650, main screen
  RES_IMAGE_BG_SPLASH = 158,    // 1024 x 1024 / 785 x 650, before a screen is chosen
  RES_IMAGE_PROGRESS = 137,     // 4 x 16 / 4 x 8, progress fill (RGB, stretched sideways)
  RES_IMAGE_CLOSE_HOVER = 138,  // 32 x 32 / 32 x 32
  RES_IMAGE_LOGIN_HOVER = 151,  // 512 x 128 / 455 x 72
  RES_IMAGE_LINK0_HOVER = 153,  // 256 x 64 / 130 x 52, home page
  RES_IMAGE_LINK1_HOVER = 154,  // 128 x 64 / 89 x 52, forum
  RES_IMAGE_LINK2_HOVER = 156,  // 128 x 64 / 99 x 52, support forum
  RES_IMAGE_LINK3_HOVER = 159,  // 64 x 64 / 45 x 52, video channel
  RES_IMAGE_LINK4_HOVER = 160,  // 64 x 64 / 48 x 52, social page
  RES_IMAGE_LINK5_HOVER = 161,  // 64 x 64 / 48 x 52, second social page
  RES_IMAGE_PLAY = 140,         // 512 x 128 / 276 x 127
  RES_IMAGE_PLAY_HOVER = 141,   // 512 x 128 / 276 x 127
};

enum {
  RES_ICON_APP = 5,
  RES_FONT_SYSTEM = 1,
  RES_DATA_STEAM_API = 200,
};

// Finds the resource of `type` (compared exactly, case included) and `id`.
// True with `data` and `size` set to the bytes, which live as long as the
// program; false, leaving both unchanged, when there is no such resource or
// `type` is null. `data` or `size` may be null when only presence matters.
bool FindResource(const char* type, int id, const unsigned char** data, size_t* size);

// True when the build carries the Steam client library ("DATA" 200): a
// build that names none has no such resource and is meant to have none.
bool CarriesSteamApi();
