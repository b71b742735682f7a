// CUpdater::CheckForGameUpdate: which game build is published now.
#include "BuildSettings.h"
#include "HttpDownload.h"
#include "HttpUrl.h"
#include "Updater.h"

namespace {

// The file lists and blocks carry the game's programs, and CRC-32 proves
// nothing against a deliberate change on the way: they come over TLS only.
bool IsHttpsUrl(const std::string& url) {
  HttpUrl parsed;
  return ParseHttpUrl(url.c_str(), &parsed) && parsed.tls;
}

}  // namespace

void CUpdater::CheckForGameUpdate() {
  r3dLogWrite("Checking for game update\n");
  updMsg1_.Set("Checking for game update");

  // No retry: the main sequence fails here, and Play re-checks on its own.
  CkByteData xml;
  {
    HttpDownload http(&progress_);
    http.SetMaxSize(gMaxDescriptorSize);
    if (!http.Get(0, gGameBuildUrl, xml, 0)) FailUpdate("Failed to get current game build");
  }
  // A refused build leaves newBuild_ as it was.
  updPackageData published = newBuild_;
  if (!published.Parse(reinterpret_cast<const char*>(xml.getData()), xml.getSize()))
    FailUpdate("Failed to parse current game build");
  if (gHttpsGameData) {
    for (const std::string* url : {&published.base_, &published.inc_}) {
      if (url->empty() || IsHttpsUrl(*url)) continue;
      r3dLogWrite("Game data URL refused, not https: %.512s\n", url->c_str());
      FailUpdate("The update server published game data without a secure connection (not https)");
    }
  }
  newBuild_ = std::move(published);

  updMsg1_.Set("");
  r3dLogWrite("Checking for game update - finished\n");
}
