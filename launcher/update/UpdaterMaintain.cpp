// After the files are in: compact the work archive when its holes have
// grown, and check every block's marker before the game may start.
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

void CUpdater::ValidateGameData() {
  r3dLogWrite("Validating game data\n");
  updMsg1_.Set("Validating game data");
  if (!fswork_.CheckConsistency(false, &progress_.total, &progress_.done)) FailUpdate("%s", kDamaged);
  r3dLogWrite("Validating game data - finished\n");
}
