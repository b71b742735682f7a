// After the files are in: compact the work archive when its holes have
// grown, and check every block's marker before the game may start. At the
// start: check what is installed, cheaply, or every byte when the player
// asks for a repair.
#include "BuildSettings.h"
#include "Updater.h"

#include <string>

namespace {
// Holes at this share of the stored bytes make compaction worth a full pass.
constexpr float kRebuildFragmentation = 0.3f;
const char kDamaged[] = "Game data is damaged, please restart launcher to repair damaged files";
}  // namespace

void CUpdater::OptimizeGameData() {
  r3dLogWrite("Optimizing game data\n");
  updMsg1_.Set("Checking game data");
  const float fragmentation = fswork_.GetFragmentation();
  updMsg1_.Clear();
  if (fragmentation < kRebuildFragmentation) return;

  updMsg1_.Set("Optimizing game data");
  if (!fswork_.Rebuild(&progress_.total, &progress_.done)) FailUpdate("%s", kDamaged);
  r3dLogWrite("Optimizing game data - finished\n");
}

void CUpdater::RepairAfterDamage(const r3dFileEntry* bad) {
  {
    std::lock_guard<std::recursive_mutex> disk(csDisk_);
    fswork_.CloseVolumes();
    if (bad) {
      // Dropped and the build forgotten: the next start fetches it again.
      const std::string name = bad->name;
      r3dLogWrite("dropping damaged %s\n", name.c_str());
      fswork_.Remove(name.c_str());
      fswork_.buildVersion_ = 0;
      if (fswork_.IsValid())
        fswork_.SaveFileList();
      else
        fswork_.DeleteArchive();
    } else {
      // A volume is gone: the check drops what it held (or the archive).
      fswork_.CheckConsistency(false, nullptr, nullptr);
    }
  }
  FailUpdate("%s", kDamaged);
}

void CUpdater::CheckGameData(bool deep) {
  if (!fswork_.IsValid()) return;  // nothing installed, nothing to check
  // The cheap look costs a size comparison and a look at the marker per
  // block (the volumes are never read whole); only the deep one unpacks.
  const char* step = deep ? "Repairing game data" : "Checking game data";
  r3dLogWrite("%s\n", step);
  updMsg1_.Set(step);
  {
    // The check saves the list when it drops something.
    std::lock_guard<std::recursive_mutex> disk(csDisk_);
    EndIfStopped();
    fswork_.CloseVolumes();
    if (!fswork_.CheckConsistency(deep, &progress_.total, &progress_.done)) {
      // What was saved (or, when nothing usable was left, the absence of an
      // archive) is what the update compares with.
      fswork_.CloseArchive();
      fswork_.OpenArchive(gArchiveBaseName);
    }
  }
  // A stop cuts the check short; what it did not look at is not known sound.
  EndIfStopped();
  updMsg1_.Clear();
  r3dLogWrite("%s - finished\n", step);
}

void CUpdater::ValidateGameData() {
  r3dLogWrite("Validating game data\n");
  updMsg1_.Set("Validating game data");
  if (!fswork_.CheckConsistency(false, &progress_.total, &progress_.done)) FailUpdate("%s", kDamaged);
  r3dLogWrite("Validating game data - finished\n");
}
