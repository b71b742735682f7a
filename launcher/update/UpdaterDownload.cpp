// The download workers: three threads that fetch the queued files' blocks
// while the main thread stores the finished ones.
//
// The workers share nothing but the two job lists. A job belongs to exactly
// one thread at a time: the main thread while it waits in updateJobs_, the
// worker from taking it until it is appended to readyJobs_, the main thread
// again after that. A worker that cannot deliver its job, for whatever
// reason, raises dlErrors_ so that the main thread, which counts delivered
// jobs, fails the update instead of waiting for one that never comes.
#include "HttpDownload.h"
#include "UpdateJob.h"
#include "Updater.h"
#include "r3dHttpFS.h"

namespace {
constexpr int kMaxRetries = 30;  // one first attempt and this many more
constexpr int kRetryWaitMs = 200;
}  // namespace

void CUpdater::RaiseDownloadError() {
  int none = 0;
  dlErrors_.compare_exchange_strong(none, 1);
}

void CUpdater::DownloadThread() {
  // Indices 0, 1, 2 in the order the workers start.
  const int dlIdx = dlThreadCounter_.fetch_add(1);
  r3d_assert(dlIdx >= 0 && dlIdx < NUM_DOWNLOAD_THREADS);

  if (!evStartDownload_.Wait()) {
    r3dLogWrite("Download Thread %d terminated\n", dlIdx);
    return;
  }
  r3dLogWrite("Download Thread %d Started\n", dlIdx);

  UpdateJob* job = nullptr;
  try {
    // No pause between jobs: nothing is added to the queue while the
    // workers run, so there is nothing to wait for.
    for (;;) {
      EndIfStopped();
      {
        std::lock_guard<std::mutex> guard(csJobs_);
        if (updateJobs_.empty()) {
          r3dLogWrite("Download Thread %d finished\n", dlIdx);
          return;
        }
        job = updateJobs_.front();
        updateJobs_.pop_front();
      }

      if (!DownloadJob(dlIdx, *job)) {
        RaiseDownloadError();
        r3dLogWrite("Download Thread %d stopped with error\n", dlIdx);
        delete job;
        return;
      }

      std::lock_guard<std::mutex> guard(csJobs_);
      readyJobs_.push_back(job);
      job = nullptr;
    }
  } catch (const UpdaterStopped&) {
    // Stop ended the worker at a waiting point; its job is not needed.
  } catch (...) {
    RaiseDownloadError();
    r3dMessageBox("something wrong happened in download thread", "", R3D_MB_OK);
  }
  delete job;
}

bool CUpdater::DownloadJob(int dlIdx, UpdateJob& job) {
  r3dHttpFS& remote = job.fromInc ? remoteInc_ : remoteBase_;
  for (int attempt = 0;;) {
    job.data.clear();
    {
      // A fresh download per attempt: a failed transfer leaves nothing behind
      // that the next attempt could trip over. It zeroes the worker's record.
      HttpDownload http(&dlProgress_[dlIdx]);
      if (remote.FetchFileData(job.data, http, job.fe)) return true;
    }
    SleepOrStop(kRetryWaitMs);
    if (++attempt > kMaxRetries) return false;
  }
}
