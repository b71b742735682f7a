// Starting the game once the installation is up to date: the game learns
// from its command line that an up-to-date launcher started it and who is
// logged in, and the login token itself normally travels through the
// per-user settings ("LoginToken"), with only a marker on the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The game's command line never grows past this many characters.
constexpr size_t kGameCommandLineMax = 2047;
constexpr const char* kGameExecutable = "Morvane.exe";

class CUpdater;

struct GameStart {
  std::string ownCommandLine;                // the launcher's own kept command line
  std::string loginToken;                    // the Base64 login token
  std::string surveyLink;                    // empty: none offered
  int64_t steamID = 0;                       // > 0 while Steam is active
  std::string executable = kGameExecutable;  // relative to the working folder
};

// "==" and 16 upper-case hex digits: tells the game to read the token from
// the settings. A Base64 token never begins with '='.
std::string MakeLoginMarker();
bool IsLoginMarker(const std::string& text);

// The game's command line for a chosen login argument (the marker or the
// token). The login argument is never cut: a survey link that does not fit,
// or that could break out of its quotes, is left out; own arguments that do
// not fit even without it are left out as well.
std::string BuildGameCommandLine(const std::string& ownCommandLine, const std::string& loginArg,
                                 const std::string& surveyLink, int64_t steamID);

// Logs the executable's CRC, stores the token (or, when the settings cannot
// be written, puts it on the command line, where other local users can see
// it in the process list) and starts the game without waiting for it.
// Failures are only logged: the launcher ends afterwards in any case.
void StartGame(const GameStart& start);

// The game start after Play: the kept command line and what the updater
// hands over. Called once the updater has stopped with RES_Ok.
void StartGame(const CUpdater& updater);
