// Where the per-user settings are kept on this system: the file of
// SettingsStore.cpp's format, "registry" in the user's config folder.
#include "r3d.h"
#include "r3dFile.h"
#include "r3dPlatform.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace {
const char kFileName[] = "registry";
}  // namespace

bool r3dSettingsStore::Load(const char* folder) {
  values_.clear();
  path_.clear();
  char dir[PATH_MAX];
  // Reading makes no folders: Save makes them when there is something to keep.
  if (!r3dGetUserConfigFolder(folder, dir, sizeof(dir), false)) {
    r3dLogWrite("Settings: no folder for the settings of %s\n", folder ? folder : "");
    return false;
  }
  path_ = std::string(dir) + kFileName;
  folder_ = folder;
  base_ = std::string(dir, std::strlen(dir) - folder_.size() - 2);
  // Folders of ours that others may write are taken back before anything
  // of them is trusted.
  std::string failedPart;
  if (!r3dMakeOwnFolders(base_.c_str(), folder_.c_str(), false, &failedPart))
    r3dLogWrite("Settings: can't keep %s to its owner (%s)\n", failedPart.c_str(), std::strerror(errno));

  std::string bytes, why;
  if (!r3dReadWholeFile(path_.c_str(), &bytes, kMaxFileSize)) {
    if (errno == ENOENT) return true;
    if (errno != EFBIG) {
      r3dLogWrite("Settings: can't read %s (%s), the settings are empty\n", path_.c_str(),
                  std::strerror(errno));
      return false;
    }
    why = "too large";
  }
  if (!why.empty() || !Parse(bytes, &why)) {
    values_.clear();
    r3dLogWrite("Settings: %s is damaged (%s), the settings are empty\n", path_.c_str(), why.c_str());
    return false;
  }
  return true;
}

bool r3dSettingsStore::Save() {
  if (path_.empty()) return false;
  const std::string bytes = Serialize();
  if (bytes.size() > kMaxFileSize) {
    r3dLogWrite("Settings: %zu bytes are too many for %s\n", bytes.size(), path_.c_str());
    return false;
  }
  // The folders may have gone since the Load.
  std::string failedPart;
  if (!r3dMakeOwnFolders(base_.c_str(), folder_.c_str(), true, &failedPart)) {
    r3dLogWrite("Settings: can't make %s (%s)\n", failedPart.c_str(), std::strerror(errno));
    return false;
  }
  const std::string temp = path_ + ".tmp";
  const r3dWriteResult r =
      r3dReplaceFile(path_.c_str(), temp.c_str(), bytes.data(), bytes.size(), 0600, true);
  if (!r) {
    r3dLogWrite("Settings: can't write %s (%s)\n", path_.c_str(), std::strerror(r.error));
    return false;
  }
  return true;
}
