// Bringing the work archive to the published build: the workers are
// released, every downloaded block is stored as it arrives, and files that
// left the build are removed.
//
// Only this thread writes fswork_. Its file list is saved at most every ten
// seconds while blocks arrive, always with the old build version: a run that
// fails or is stopped leaves an archive whose saved files are found current
// by their CRC-32 next time, and only the rest is fetched again. The new
// version is stamped only after compaction and the checks (StampBuildVersion),
// so a run cut off before then is compared and checked again at the next
// start instead of being taken as current.
#include "UpdateJob.h"
#include "Updater.h"
#include "r3dArchiveLock.h"
#include "r3dArchivePath.h"
#include "r3dPlatform.h"

#include <memory>
#include <vector>

namespace {
constexpr double kSaveIntervalSec = 10.0;
}

void CUpdater::SaveWorkArchive() {
  std::lock_guard<std::recursive_mutex> disk(csDisk_);
  EndIfStopped();
  fswork_.CloseVolumes();
  fswork_.SaveFileList();
}

void CUpdater::StampBuildVersion() {
  std::lock_guard<std::recursive_mutex> disk(csDisk_);
  EndIfStopped();
  if (!fswork_.IsValid()) return;  // a build of no files leaves no list to stamp
  fswork_.buildVersion_ = newBuild_.ver_;
  fswork_.CloseVolumes();
  fswork_.SaveFileList();
}

void CUpdater::ProcessUpdates() {
  r3dLogWrite("Processing updates\n");
  const int neededFiles = pipeline_.Pending();
  char buildText[128];
  FormatBuildVersion(newBuild_.ver_, buildText);

  if (neededFiles == 0) {
    // Nothing is removed here and the workers stay behind their gate.
    r3dLogWrite("Update not needed\n");
    updMsg1_.Set("Update not needed");
    return;
  }

  double nextSave = r3dElapsedSeconds();
  updMsg1_.Format("Updating to build '%s'", buildText);
  r3dLogWrite("%s\n", updMsg1_.Get().c_str());
  // A repair after an update in the same run finds the workers and check
  // threads ended; the pipeline starts them again for its files. Stop joins
  // them only after this thread has ended, and none is started once the
  // stop is requested.
  pipeline_.Start();
  r3dLogWrite("neededFiles=%d\n", neededFiles);

  for (int filesDone = 0;;) {
    // Woken as each job finishes, so a build of many small files stores
    // them as fast as they come.
    std::unique_ptr<UpdateJob> job = pipeline_.TakeFinished();
    EndIfStopped();
    if (pipeline_.Errors() != 0) FailUpdate("Failed to download update files, please try again later");
    r3d_assert(job);
    StoreDownloadedFile(*job);
    pipeline_.GiveBackData(*job);
    job.reset();

    if (++filesDone == neededFiles) break;

    updMsg1_.Format("Updating to build '%s', %.0f mb left", buildText,
                    static_cast<double>(progress_.total - progress_.done) / 1024 / 1024);
    // The first stored file is saved at once, later ones at most every ten
    // seconds.
    if (r3dElapsedSeconds() > nextSave) {
      nextSave = r3dElapsedSeconds() + kSaveIntervalSec;
      SaveWorkArchive();
    }
  }

  pipeline_.WaitDone();
  r3dHttpFS::ReleaseCheckMemory();
  RemoveUnlistedFiles();
  SaveWorkArchive();
  updMsg1_.Set("Update finished");
  r3dLogWrite("Processing updates - finished\n");
}

void CUpdater::StoreDownloadedFile(const UpdateJob& job) {
  const r3dFileEntry* r = job.fe;
  r3dFileEntry* fe;
  {
    // Only this thread changes fswork_; the lock is what Stop waits on, so
    // no block write is cut in the middle. It is released before the plain
    // copy, whose csDisk_ must never be taken under it.
    std::lock_guard<std::recursive_mutex> archive(r3dArchiveLock());
    // Holes count until compaction, so even a published build that fits
    // may not fit now; that fails the update instead of ending the process.
    if (!fswork_.HasRoomFor(r->csize))
      FailUpdate("The game data does not fit into %d volumes of %llu bytes", R3D_FS_MAX_VOLUMES,
                 static_cast<unsigned long long>(fswork_.maxVolumeSize_));
    // A stop is taken before the entry changes: once it names the new
    // block, the block is written.
    EndIfStopped();
    r3dFileEntry published = *r;
    published.flags |= FE_INBUILD;
    fe = fswork_.StoreBlock(published, job.data.getData(), static_cast<uint32_t>(job.data.getSize()));
    r3d_assert(fe);
  }
  progress_.done += fe->csize;

  if (fe->flags & FE_EXTRACTED) WriteExtractedCopy(job.data, fe);
}

void CUpdater::RemoveUnlistedFiles() {
  // Copies: removing an entry frees it.
  std::vector<r3dFileEntry> unlisted;
  for (int i = 0; i < fswork_.GetNumFiles(); ++i) {
    const r3dFileEntry* fe = fswork_.GetFileEntry(i);
    if (!(fe->flags & FE_INBUILD)) unlisted.push_back(*fe);
  }
  const RunningProgramName program;
  for (const r3dFileEntry& fe : unlisted) {
    fswork_.Remove(fe.name);
    char path[512];
    // A copy that cannot be deleted is left alone, and so is a file of the
    // launcher's own that an older build's entry happens to name.
    if ((fe.flags & FE_EXTRACTED) && !IsOwnFileName(fe.name, program) &&
        r3dArchiveNameToPath(fe.name, sizeof(fe.name), "", path, sizeof(path)))
      r3dRemoveFile(path);
  }
  r3dLogWrite("removed %d files\n", static_cast<int>(unlisted.size()));
}
