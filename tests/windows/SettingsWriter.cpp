// Keeps one text and one count in the per-user settings, as the launcher
// does: test_settings_writer FOLDER NAME TEXT COUNT-NAME COUNT.
#include "r3dPlatform.h"

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  r3dSettingsStore store;
  if (!store.Load(argv[1])) return 1;
  store.SetString(argv[2], argv[3]);
  store.SetU64(argv[4], std::strtoull(argv[5], nullptr, 10));
  return store.Save() ? 0 : 1;
}
