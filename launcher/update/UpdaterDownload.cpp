// The download workers: three threads that fetch the queued files' blocks
// while the main thread stores the finished ones, and the check threads that
// take the unpacking and CRC check of the larger blocks off the workers, so
// that the three connections keep transferring while blocks are checked.
//
// The threads share nothing but the job lists. A job belongs to exactly one
// thread at a time: the main thread while it waits in updateJobs_, a worker
// from taking it until it is appended to checkJobs_ or readyJobs_, a check
// thread from taking it from checkJobs_ until it goes to readyJobs_ or back
// to updateJobs_, the main thread again after readyJobs_. A thread that
// cannot deliver its job, for whatever reason, raises dlErrors_ so that the
// main thread, which counts delivered jobs, fails the update instead of
// waiting for one that never comes.
#include "BestFit.h"
#include "HttpDownload.h"
#include "UpdateJob.h"
#include "Updater.h"
#include "r3dHttpFS.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
constexpr int kMaxRetries = 30;  // one first attempt and this many more
constexpr int kRetryWaitMs = 200;
// Smaller blocks are checked by the worker that fetched them: their check
// takes less than handing them over.
constexpr uint32_t kCheckElsewhereFrom = 64u << 10;
// So are the largest: each one handed over would be unpacked into memory of
// its own while its worker fetched the next, and fresh memory for more of
// them at once cost more than checking them side by side gained.
constexpr uint32_t kCheckElsewhereUpTo = 16u << 20;
// How long a waiting thread sleeps between looks at the stop request.
constexpr auto kWakeAtLeastEvery = std::chrono::milliseconds(100);

// Memory the handed-over blocks may hold, their stored and unpacked bytes
// together: a sixteenth of the machine's, between 128 MiB and 1 GiB.
uint64_t CheckRoom() {
  const uint64_t total = r3dTotalMemoryBytes();
  return std::clamp<uint64_t>(total / 16, 128ull << 20, 1ull << 30);
}
}  // namespace

int CUpdater::CheckThreadCount() {
  // One core is left to the workers' transfers and the main thread's writes.
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp<unsigned>(cores > 1 ? cores - 1 : 1, 1, MAX_CHECK_THREADS));
}

void CUpdater::RaiseDownloadError() {
  int none = 0;
  dlErrors_.compare_exchange_strong(none, 1);
}

void CUpdater::DownloadThread() {
  // Indices 0, 1, 2 in the order the workers start.
  const int dlIdx = dlThreadCounter_.fetch_add(1);
  r3d_assert(dlIdx >= 0 && dlIdx < NUM_DOWNLOAD_THREADS);
  // However the worker ends, the check threads learn of it: they end once
  // no worker can hand them a block any more.
  struct Leaving {
    CUpdater* u;
    ~Leaving() {
      std::lock_guard<std::mutex> guard(u->csJobs_);
      --u->workersRunning_;
      u->jobsChanged_.notify_all();
    }
  } leaving{this};

  if (!evStartDownload_.Wait()) {
    r3dLogWrite("Download Thread %d terminated\n", dlIdx);
    return;
  }
  r3dLogWrite("Download Thread %d Started\n", dlIdx);

  UpdateJob* job = nullptr;
  try {
    for (;;) {
      EndIfStopped();
      {
        std::unique_lock<std::mutex> lock(csJobs_);
        // Nothing new is queued while the workers run, except a block a
        // check refused: while checks are pending the queue may grow again.
        while (updateJobs_.empty() && checksPending_ > 0) {
          jobsChanged_.wait_for(lock, kWakeAtLeastEvery);
          EndIfStopped();
        }
        if (updateJobs_.empty()) {
          r3dLogWrite("Download Thread %d finished\n", dlIdx);
          return;
        }
        job = updateJobs_.front();
        updateJobs_.pop_front();
        TakeSpareData(*job);
      }

      if (!DownloadJob(dlIdx, *job)) {
        RaiseDownloadError();
        r3dLogWrite("Download Thread %d stopped with error\n", dlIdx);
        delete job;
        return;
      }

      std::lock_guard<std::mutex> guard(csJobs_);
      if (job->checked) {
        readyJobs_.push_back(job);
      } else {
        checkJobs_.push_back(job);
        jobsChanged_.notify_all();
      }
      job = nullptr;
    }
  } catch (const UpdaterStopped&) {
    // Stop ended the worker at a waiting point; its job is not needed.
  } catch (...) {
    RaiseDownloadError();
    r3dMessageBox("something wrong happened in download thread", "", R3D_MB_OK);
  }
  if (job && !job->checked) {
    std::lock_guard<std::mutex> guard(csJobs_);
    EndPendingCheck(*job);
  }
  delete job;
}

void CUpdater::TakeSpareData(UpdateJob& job) {
  if (spareData_.empty() || job.data.capacity() > 0) return;
  const size_t need = static_cast<size_t>(job.fe->csize) + R3D_FS_BLOCK_HEADER_SIZE;
  auto pick = SmallestThatHolds(spareData_.begin(), spareData_.end(), need,
                                [](const CkByteData& b) { return b.capacity(); });
  job.data = std::move(*pick);
  spareData_.erase(pick);
}

void CUpdater::GiveBackData(UpdateJob& job) {
  std::lock_guard<std::mutex> guard(csJobs_);
  // About as many as there are blocks in hand at once: the workers' and
  // those being checked.
  if (spareData_.size() < static_cast<size_t>(NUM_DOWNLOAD_THREADS + numCheckThreads_))
    spareData_.push_back(std::move(job.data));
}

bool CUpdater::DownloadJob(int dlIdx, UpdateJob& job) {
  r3dHttpFS& remote = job.fromInc ? remoteInc_ : remoteBase_;
  if (job.pauseFirst) {
    job.pauseFirst = false;
    SleepOrStop(kRetryWaitMs);
  }
  for (;;) {
    job.data.clear();
    {
      // A fresh download per attempt: a failed transfer leaves nothing behind
      // that the next attempt could trip over. It zeroes the worker's record.
      HttpDownload http(&dlProgress_[dlIdx]);
      if (remote.FetchBlock(job.data, http, job.fe) &&
          (HandToCheckThreads(job) || r3dHttpFS::AcceptBlock(job.data, job.fe)))
        return true;
    }
    SleepOrStop(kRetryWaitMs);
    if (++job.failures > kMaxRetries) return false;
  }
}

bool CUpdater::HandToCheckThreads(UpdateJob& job) {
  if (numCheckThreads_ == 0 || job.fe->csize < kCheckElsewhereFrom || job.fe->csize > kCheckElsewhereUpTo)
    return false;
  static const uint64_t room = CheckRoom();
  std::lock_guard<std::mutex> guard(csJobs_);
  // Past the room the worker checks the block itself, as it would without
  // check threads. One block is always taken, however large.
  if (checksPending_ > 0 && checkBytes_ + CheckCost(job) > room) return false;
  checkBytes_ += CheckCost(job);
  ++checksPending_;
  job.checked = false;
  return true;
}

uint64_t CUpdater::CheckCost(const UpdateJob& job) { return job.fe->csize + static_cast<uint64_t>(job.fe->size); }

void CUpdater::EndPendingCheck(UpdateJob& job) {
  checkBytes_ -= CheckCost(job);
  --checksPending_;
  job.checked = true;
}

void CUpdater::CheckThread() {
  if (!evStartDownload_.Wait()) return;
  UpdateJob* job = nullptr;
  try {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(csJobs_);
        while (checkJobs_.empty()) {
          if (workersRunning_ == 0) return;
          jobsChanged_.wait_for(lock, kWakeAtLeastEvery);
          EndIfStopped();
        }
        job = checkJobs_.front();
        checkJobs_.pop_front();
      }
      const bool accepted = r3dHttpFS::AcceptBlock(job->data, job->fe);
      std::lock_guard<std::mutex> guard(csJobs_);
      EndPendingCheck(*job);
      if (accepted) {
        readyJobs_.push_back(job);
      } else if (++job->failures > kMaxRetries) {
        RaiseDownloadError();
        r3dLogWrite("Check Thread stopped with error\n");
        delete job;
      } else {
        job->pauseFirst = true;
        updateJobs_.push_front(job);
      }
      job = nullptr;
      jobsChanged_.notify_all();
    }
  } catch (const UpdaterStopped&) {
    // Stop ended the thread while it waited; no job is held then.
  } catch (...) {
    RaiseDownloadError();
    r3dMessageBox("something wrong happened in download thread", "", R3D_MB_OK);
  }
  if (job) {
    std::lock_guard<std::mutex> guard(csJobs_);
    EndPendingCheck(*job);
  }
  delete job;
}
