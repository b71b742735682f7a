/*
 * Turns a finished update into a running game: the updater's hand-over and the launcher's own
 * command line become a GameStart, from which one command line is built and spawned. The login
 * token is stored first, because the outcome decides whether that line carries a marker or the
 * token itself. Optional arguments give way when the length limit is reached, and failures are
 * logged, not returned.
 */
#include "StartGame.h"

#include "LauncherProcess.h"
#include "QXLoginHelper.h"
#include "SteamAPI.h"
#include "Updater.h"
#include "r3d.h"
#include "r3dFSCompress.h"
#include "r3dPlatform.h"

#include <cstdio>

namespace {

bool FitsInQuotes(const std::string& text) {
  for (unsigned char c : text)
    if (c == '"' || c < 0x20 || c == 0x7f) return false;
  return true;
}

// A kept command line cut inside a quoted argument would swallow the
// arguments that follow it into that argument.
std::string CloseQuotes(const std::string& line) {
  size_t quotes = 0;
  for (char c : line) quotes += c == '"';
  // An odd count means one quote is still open: -a "b becomes -a "b", while balanced text passes
  // unchanged.
  return quotes % 2 ? line + '"' : line;
}

}  // namespace

std::string MakeLoginMarker() {
  char text[32];
  const uint32_t a = r3dRandomU32(), b = r3dRandomU32();
  std::snprintf(text, sizeof(text), "==%08X%08X", a, b);
  return text;
}

bool IsLoginMarker(const std::string& text) {
  // Two equals signs and sixteen digits make 18 characters; lower-case hex is refused, matching
  // the %08X that writes the marker.
  if (text.size() != 18 || text.compare(0, 2, "==") != 0) return false;
  for (size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string BuildGameCommandLine(const std::string& ownCommandLine, const std::string& loginArg,
                                 const std::string& surveyLink, int64_t steamID) {
  const std::string steam = steamID > 0 ? " -steam" : "";
  const std::string login = " -QXLogin \"" + loginArg + "\"";
  std::string line = "-QXUpdatedOk " + CloseQuotes(ownCommandLine) + login;
  // The Steam switch is counted before it is appended, so the survey and own arguments cannot use
  // up its room. With a marker the fixed parts take 43 characters and " -steam" 7, leaving 1997 of
  // 2047 for the own arguments.
  if (line.size() + steam.size() > kGameCommandLineMax) {
    r3dLogWrite("own arguments left out, the command line would be too long\n");
    line = "-QXUpdatedOk " + login;
  }
  if (!surveyLink.empty()) {
    const std::string survey = " -survey \"" + surveyLink + "\"";
    if (!FitsInQuotes(surveyLink))
      r3dLogWrite("survey link left out, it holds a quote or a control character\n");
    else if (line.size() + survey.size() + steam.size() > kGameCommandLineMax)
      r3dLogWrite("survey link left out, the command line would be too long\n");
    else
      line += survey;
  }
  return line + steam;
}

void StartGame(const GameStart& start) {
  r3dLogScope scope("Starting game\n");

  uint32_t crc = 0;
  uint64_t size = 0;
  // The checksum is only logged; a failed read does not end the start here.
  if (r3dGetFileCRC32(start.executable.c_str(), &crc, &size))
    r3dLogWrite("%08x %llu\n", crc, static_cast<unsigned long long>(size));
  else
    r3dLogWrite("failed1\n");

  std::string loginArg;
  if (QXLoginHelper::SaveLoginToken(start.loginToken.c_str())) {
    loginArg = MakeLoginMarker();
  } else {
    r3dLogWrite("login token not stored, it goes on the command line\n");
    loginArg = start.loginToken;
  }
  // The token is Base64 and so cannot break out of its quotes; anything
  // else is not a token the game could use.
  if (!FitsInQuotes(loginArg)) {
    // Only a token placed on the line directly can get here; a marker always passes.
    r3dLogWrite("failed: bad login token\n");
    return;
  }

  const std::string line =
      BuildGameCommandLine(start.ownCommandLine, loginArg, start.surveyLink, start.steamID);
  // No search along the PATH: "Morvane.exe" is the one in the working folder.
  std::string path = start.executable;
  if (path.find('/') == std::string::npos) path = "./" + path;
  if (int rc = SpawnWithCommandLine(path.c_str(), line.c_str())) r3dLogWrite("failed: %d\n", rc);
}

void StartGame(const CUpdater& updater) {
  const CUpdater::GameHandOver handOver = updater.HandOver();
  GameStart start;
  start.ownCommandLine = gCommandLine;
  start.loginToken = handOver.loginToken;
  start.surveyLink = handOver.surveyLink;
  start.steamID = gSteam.steamID;
  StartGame(start);
}
