// The game as the launcher sees it: started as "Morvane.exe" in the install
// folder, it records what it was given and checks the login hand-over.
//
// The record goes to the file named by MORVANE_GAME_RECORD, else to
// "game_record.bin" beside the executable: the login token the game ended
// up with and a line feed, then every argument after the program name, each
// followed by a NUL. It is written whole and renamed into place.
//
// Exit code: 0 the login was handed over (the marker with a token in the
// settings, or the token itself); 3 "-QXUpdatedOk" or "-QXLogin" missing;
// 4 a login argument that starts with '=' but is not a marker; 5 the marker
// but no token in the settings; 6 the record could not be written.
#include "BuildSettings.h"
#include "QXLoginHelper.h"
#include "StartGame.h"
#include "r3d.h"
#include "r3dPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool WriteRecord(const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) return false;
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

std::string RecordPath(const char* argv0) {
  if (const char* env = std::getenv("MORVANE_GAME_RECORD"); env && *env) return env;
  std::string dir = argv0;
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  return dir + "/game_record.bin";
}

}  // namespace

int main(int argc, char** argv) {
  r3dSetLogPath("");  // the launcher's log in the same folder stays as it is
  bool updatedOk = false;
  const char* login = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-QXUpdatedOk") == 0) updatedOk = true;
    if (std::strcmp(argv[i], "-QXLogin") == 0 && i + 1 < argc) login = argv[i + 1];
  }

  int result = 0;
  std::string token;
  if (!updatedOk || !login) {
    result = 3;
  } else if (login[0] != '=') {
    token = login;
  } else if (!IsLoginMarker(login)) {
    result = 4;
  } else {
    r3dSettingsStore store;
    store.Load(gUserFolder);
    if (!store.GetString(QXLoginHelper::kLoginTokenValue, &token) || token.empty()) result = 5;
  }

  std::string record = token + "\n";
  for (int i = 1; i < argc; ++i) {
    record += argv[i];
    record += '\0';
  }
  if (!WriteRecord(RecordPath(argv[0]), record)) return 6;
  return result;
}
