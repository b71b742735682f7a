// skin-art: paints the launcher's skin images and window icon into a folder
// at build time. The output depends only on this program and the fonts it is
// given, so every build embeds the same bytes.
#include "PngFile.h"
#include "Skin.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kUsage[] = "Usage: skin-art --regular TTF --bold TTF --condensed-bold TTF OUTDIR\n"
                      "\n"
                      "Writes image-<id>.png for every skin image and icon.png into OUTDIR\n"
                      "(which must exist), painted with the given DejaVu Sans faces.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string regular, bold, condensedBold, outDir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string* target = a == "--regular"          ? &regular
                          : a == "--bold"           ? &bold
                          : a == "--condensed-bold" ? &condensedBold
                                                    : nullptr;
    if (target && i + 1 < argc) {
      *target = argv[++i];
    } else if (!target && outDir.empty() && !a.empty() && a[0] != '-') {
      outDir = a;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (regular.empty() || bold.empty() || condensedBold.empty() || outDir.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Typeface faceRegular(regular), faceBold(bold), faceCondensedBold(condensedBold);
  for (auto [face, path] :
       {std::pair{&faceRegular, &regular}, {&faceBold, &bold}, {&faceCondensedBold, &condensedBold}}) {
    if (!face->Ok()) {
      std::fprintf(stderr, "skin-art: cannot read the font %s\n", path->c_str());
      return 1;
    }
  }
  SkinFonts fonts{faceRegular, faceBold, faceCondensedBold};
  uint32_t ditherSeed = 1;
  bool ok = PaintSkin(fonts, [&](const SkinPicture& p) {
    // Written beside the final name and renamed, so a failed run never
    // leaves a half picture that the build would take as current.
    std::string path = outDir + "/" + p.fileName, temp = path + ".part", why;
    if (!WritePng(temp, p.canvas, p.withAlpha, ditherSeed++, why) ||
        std::rename(temp.c_str(), path.c_str()) != 0) {
      std::fprintf(stderr, "skin-art: %s\n",
                   why.empty() ? (path + ": " + std::strerror(errno)).c_str() : why.c_str());
      std::remove(temp.c_str());
      return false;
    }
    return true;
  });
  return ok ? 0 : 1;
}
