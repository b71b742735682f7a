// After the files are in: compact the work archive when its holes have
// grown, and check every block's marker before the game may start.
#include "Updater.h"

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

void CUpdater::ValidateGameData() {
  r3dLogWrite("Validating game data\n");
  updMsg1_.Set("Validating game data");
  if (!fswork_.CheckConsistency(false, &progress_.total, &progress_.done)) FailUpdate("%s", kDamaged);
  r3dLogWrite("Validating game data - finished\n");
}
