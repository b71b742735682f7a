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

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
constexpr double kSaveIntervalSec = 10.0;
}

void CUpdater::SaveWorkArchive() {
  std::lock_guard<std::recursive_mutex> disk(csDisk_);
  EndIfStopped();
  // The record first: a place it names that the list comes to name is
  // refused at the next start, as every named block lies before it.
  SaveResumeRecord();
  // Nothing may be stored yet while the first large blocks arrive.
  if (!fswork_.IsValid()) return;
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
  DropResumeRecord();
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

  // The first stored file is saved at once, so that a run cut off early
  // keeps it; later saves come every ten seconds, also before any file is
  // stored, as they write the record a large block resumes from.
  double nextSave = r3dElapsedSeconds() + kSaveIntervalSec;
  bool firstFileSaved = false;
  updMsg1_.Format("Updating to build '%s'", buildText);
  r3dLogWrite("%s\n", updMsg1_.Get().c_str());
  // A repair after an update in the same run finds the workers and check
  // threads ended; the pipeline starts them again for its files. Stop joins
  // them only after this thread has ended, and none is started once the
  // stop is requested.
  ResumeStreamedBlocks();
  pipeline_.Start();
  r3dLogWrite("neededFiles=%d\n", neededFiles);

  TransferRate rate;
  rate.Sample(r3dElapsedSeconds(), progress_.done);
  for (int filesDone = 0;;) {
    // Woken as each job finishes, so a build of many small files stores
    // them as fast as they come; between finished jobs the status line
    // follows the bytes of the blocks still arriving.
    std::unique_ptr<UpdateJob> job = pipeline_.TakeFinishedWithin(std::chrono::milliseconds(250));
    EndIfStopped();
    if (pipeline_.Errors() != 0) FailUpdate("Failed to download update files, please try again later");
    if (job) {
      StoreDownloadedFile(*job);
      pipeline_.GiveBackData(*job);
      job.reset();
      if (++filesDone == neededFiles) break;
    }

    rate.Sample(r3dElapsedSeconds(), progress_.done);
    ShowUpdateProgress(buildText, rate.BytesPerSecond());
    if ((filesDone > 0 && !firstFileSaved) || r3dElapsedSeconds() > nextSave) {
      firstFileSaved = filesDone > 0;
      nextSave = r3dElapsedSeconds() + kSaveIntervalSec;
      SaveWorkArchive();
    }
  }

  pipeline_.WaitDone();
  r3dHttpFS::ReleaseCheckMemory();
  // The list is saved with the new build version once the archive is
  // compacted and checked (StampBuildVersion); a run cut off before then
  // has the blocks of the last periodic save.
  RemoveUnlistedFiles();
  updMsg1_.Set("Update finished");
  r3dLogWrite("Processing updates - finished\n");
}

void CUpdater::ShowUpdateProgress(const char* buildText, double bytesPerSecond) {
  const uint64_t total = progress_.total, done = progress_.done;
  const double left = static_cast<double>(total > done ? total - done : 0);
  char text[1024];
  int n = std::snprintf(text, sizeof(text), "Updating to build '%s', %.0f mb left", buildText,
                        left / 1024 / 1024);
  if (bytesPerSecond > 0 && n > 0 && static_cast<size_t>(n) < sizeof(text)) {
    const double seconds = left / bytesPerSecond;
    char eta[48];
    if (seconds < 60)
      std::snprintf(eta, sizeof(eta), "about %d s", static_cast<int>(seconds + 1));
    else if (seconds < 2 * 3600)
      std::snprintf(eta, sizeof(eta), "about %d min", static_cast<int>(seconds / 60 + 1));
    else
      std::snprintf(eta, sizeof(eta), "about %d h", static_cast<int>(seconds / 3600 + 1));
    std::snprintf(text + n, sizeof(text) - n, " (%.1f MB/s, %s)", bytesPerSecond / 1024 / 1024, eta);
  }
  updMsg1_.Set(text);
}

void CUpdater::StoreDownloadedFile(UpdateJob& job) {
  const r3dFileEntry* r = job.fe;
  const auto noRoom = [this] {
    FailUpdate("The game data does not fit into %d volumes of %llu bytes", R3D_FS_MAX_VOLUMES,
               static_cast<unsigned long long>(fswork_.maxVolumeSize_));
  };
  // Holes count until compaction, so even a published build that fits
  // may not fit now; that fails the update instead of ending the process.
  if (job.noRoom) noRoom();
  r3dFileEntry* fe;
  {
    // Only this thread changes fswork_'s list; the lock is what Stop waits
    // on. It is released before the plain copy, whose csDisk_ must never be
    // taken under it.
    std::lock_guard<std::recursive_mutex> archive(r3dArchiveLock());
    if (!job.placed && !fswork_.HasRoomFor(r->csize)) noRoom();
    // A stop is taken before the entry changes: once it names the new
    // block, the block is written.
    EndIfStopped();
    r3dFileEntry published = *r;
    published.flags |= FE_INBUILD;
    if (job.placed) {
      // The worker or check thread wrote and checked it at its place.
      fe = fswork_.EnterBlock(published, job.volume, job.offset);
    } else {
      fe = fswork_.StoreBlock(published, job.data.getData(), static_cast<uint32_t>(job.data.getSize()));
      progress_.done += r->csize;
    }
    r3d_assert(fe);
  }

  if (!(fe->flags & FE_EXTRACTED)) return;
  if (job.placed) {
    // The copy is made from the stored bytes: a streamed block's are read
    // back from its place, a whole one still holds them behind its marker.
    if (job.data.getSize() == uint64_t{fe->csize} + R3D_FS_BLOCK_HEADER_SIZE) {
      job.data.removeChunk(0, R3D_FS_BLOCK_HEADER_SIZE);
    } else {
      std::vector<uint8_t> stored(fe->csize);
      r3dFSBlockWriter reader(fswork_);
      if (!reader.Read(job.volume, uint64_t{job.offset} + R3D_FS_BLOCK_HEADER_SIZE, stored.data(),
                       stored.size()))
        FailUpdate("Can't replace file %s\nPlease delete this file manually", fe->name);
      job.data.clear();
      job.data.append2(stored.data(), stored.size());
    }
  }
  WriteExtractedCopy(job.data, fe);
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
