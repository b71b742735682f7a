// CUpdater::CheckForGameUpdate: which game build is published now.
#include "BuildSettings.h"
#include "HttpDownload.h"
#include "Updater.h"

void CUpdater::CheckForGameUpdate() {
  r3dLogWrite("Checking for game update\n");
  updMsg1_.Set("Checking for game update");

  // No retry: the main sequence fails here, and Play re-checks on its own.
  CkByteData xml;
  {
    HttpDownload http(&progress_);
    if (!http.Get(0, gGameBuildUrl, xml, 0)) FailUpdate("Failed to get current game build");
  }
  if (!newBuild_.Parse(reinterpret_cast<const char*>(xml.getData()), xml.getSize()))
    FailUpdate("Failed to parse current game build");

  updMsg1_.Set("");
  r3dLogWrite("Checking for game update - finished\n");
}
