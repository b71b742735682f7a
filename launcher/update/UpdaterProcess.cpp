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
  int neededFiles;
  {
    std::lock_guard<std::mutex> guard(csJobs_);
    r3d_assert(readyJobs_.size() == 0);
    neededFiles = static_cast<int>(updateJobs_.size());
  }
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
  filesDone_ = 0;
  // A repair after an update in the same run finds the workers and check
  // threads ended; they run again for its files. Stop joins them only after
  // this thread has ended, and none is started once the stop is requested.
  if (dlThreads_[0].IsStarted() && dlThreads_[0].HasEnded()) {
    EndIfStopped();
    {
      std::lock_guard<std::mutex> guard(csJobs_);
      workersRunning_ = NUM_DOWNLOAD_THREADS;
    }
    dlThreadCounter_ = 0;
    bool started = true;
    for (r3dThread& worker : dlThreads_) started = worker.Start([this] { DownloadThread(); }) && started;
    for (int i = 0; i < numCheckThreads_; ++i)
      started = checkThreads_[i].Start([this] { CheckThread(); }) && started;
    r3d_assert(started);
  }
  evStartDownload_.Set();
  r3dLogWrite("neededFiles=%d\n", neededFiles);

  for (bool idle = true;;) {
    // Polls while nothing is ready; a file that is ready is stored at once,
    // or a build of many small files would wait a millisecond for each.
    if (idle) SleepOrStop(1);
    if (dlErrors_ != 0) FailUpdate("Failed to download update files, please try again later");

    std::unique_ptr<UpdateJob> job;
    {
      std::lock_guard<std::mutex> guard(csJobs_);
      idle = readyJobs_.empty();
      if (idle) continue;
      job.reset(readyJobs_.front());
      readyJobs_.pop_front();
    }
    EndIfStopped();
    StoreDownloadedFile(job.get());
    GiveBackData(*job);
    job.reset();

    if (++filesDone_ == neededFiles) break;

    updMsg1_.Format("Updating to build '%s', %.0f mb left", buildText,
                    static_cast<double>(progress_.total - progress_.done) / 1024 / 1024);
    // The first stored file is saved at once, later ones at most every ten
    // seconds.
    if (r3dElapsedSeconds() > nextSave) {
      nextSave = r3dElapsedSeconds() + kSaveIntervalSec;
      SaveWorkArchive();
    }
  }

  WaitWorkersDone();
  RemoveUnlistedFiles();
  SaveWorkArchive();
  updMsg1_.Set("Update finished");
  r3dLogWrite("Processing updates - finished\n");
}

void CUpdater::StoreDownloadedFile(UpdateJob* job) {
  const r3dFileEntry* r = job->fe;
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
    fe = fswork_.StoreBlock(published, job->data.getData(),
                            static_cast<uint32_t>(job->data.getSize()));
    r3d_assert(fe);
  }
  progress_.done += fe->csize;

  if (fe->flags & FE_EXTRACTED) WriteExtractedCopy(job->data, fe);
}

void CUpdater::WaitWorkersDone() {
  {
    std::lock_guard<std::mutex> guard(csJobs_);
    r3d_assert(updateJobs_.size() == 0);
    r3d_assert(readyJobs_.size() == 0);
    r3d_assert(checkJobs_.size() == 0);
    spareData_.clear();
  }
  // The workers are only watched here, never joined: Stop joins them and a
  // thread must not be joined from two threads at once. Each has delivered
  // its last job and only has to see the empty queue, and the check threads
  // only have to see the last worker leave, so they are watched closely
  // rather than after a fixed pause.
  auto watch = [this](const r3dThread& thread) {
    bool ended = thread.HasEnded();
    for (int ms = 0; !ended && ms < 200; ++ms) {
      SleepOrStop(1);
      ended = thread.HasEnded();
    }
    r3d_assert(ended);
  };
  for (const r3dThread& worker : dlThreads_) watch(worker);
  for (int i = 0; i < numCheckThreads_; ++i) watch(checkThreads_[i]);
  r3dHttpFS::ReleaseCheckMemory();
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
