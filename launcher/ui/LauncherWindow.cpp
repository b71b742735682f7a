#include "LauncherWindow.h"

#include "BuildSettings.h"
#include "Dialog.h"
#include "HWInfo.h"
#include "Resources.h"
#include "Skin.h"
#include "SteamAPI.h"
#include "r3d.h"
#include "r3dRender.h"
#include "r3dWindow.h"

#include <cstdio>

void FormatWindowTitle(char* out, unsigned size, const char* version, const char* built) {
  std::snprintf(out, size, "Morvane Launcher %s (%s)", version, built);
}

void SetupLauncherWindow() {
  const r3dDisplayFacts display = r3dQueryDisplayFacts();
  HWDisplayFacts facts;
  facts.width = display.width;
  facts.height = display.height;
  facts.anyRenderDriver = display.anyDriver;
  facts.hardwareDriver = display.hardwareDriver;
  facts.hardwareTargetDriver = display.hardwareTargetDriver;
  facts.targetDriver = display.targetDriver;
  GatherHardwareInfo(facts);

  const unsigned char* icon = nullptr;
  size_t iconSize = 0;
  FindResource(RES_TYPE_ICON, RES_ICON_APP, &icon, &iconSize);
  r3dMakeLauncherWindow(icon, iconSize);
  r3dStartRendererOrEnd();
  CreateLauncherFonts();

  char title[256];
  FormatWindowTitle(title, sizeof(title), gLauncherVersion, __DATE__ " " __TIME__);
  r3dSetAppWindowTitle(title);

  CreateSkinImages();
  // The install folder's Steam library is current before the player sees
  // the window (and before anything of this run could load it).
  RefreshSteamDll();
  r3dShowAppWindow();
  // From here on the player sees boxes in the window, over its screen.
  UseInWindowMessageBoxes();
  r3dLogWrite("Launcher window shown\n");
}
