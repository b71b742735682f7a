// The download workers: three threads that fetch the queued jobs' blocks
// while the owner stores the finished ones, and the check threads that take
// the unpacking and CRC check of the larger blocks off the workers, so that
// the three connections keep transferring while blocks are checked.
//
// The threads share nothing but the job lists. A job belongs to exactly one
// thread at a time: the owner while it waits in queue_, a worker from taking
// it until it is appended to checking_ or finished_, a check thread from
// taking it from checking_ until it goes to finished_ or back to queue_, the
// owner again after finished_. A thread that cannot deliver its job, for
// whatever reason, raises errors_ so that the owner, which counts delivered
// jobs, fails instead of waiting for one that never comes.
#include "DownloadPipeline.h"

#include "BestFit.h"
#include "r3d.h"
#include "r3dFileSystem.h"

#include <algorithm>
#include <thread>
#include <utility>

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
// Small jobs finish thousands a second, faster than the owner is woken for
// each: once one is in, the owner waits this long for more, unless this
// many jobs or bytes (stored) gather first or the queue has run dry.
constexpr auto kGatherFor = std::chrono::milliseconds(2);
constexpr size_t kGatherJobs = 32;
constexpr uint64_t kGatherBytes = 4u << 20;

// Memory the handed-over blocks may hold, their stored and unpacked bytes
// together. Three connections fill it faster than the check threads empty
// it only when the checks are the slower part, and then more room buys
// nothing but memory.
constexpr uint64_t kCheckRoom = 32ull << 20;

void SleepOrStop(int ms) {
  if (!r3dSleep(ms)) throw UpdaterStopped{};
}

void EndIfStopped() {
  if (r3dStopRequested()) throw UpdaterStopped{};
}
}  // namespace

DownloadPipeline::DownloadPipeline(Fetch fetch, Check check)
    : fetch_(std::move(fetch)), check_(std::move(check)) {}

int DownloadPipeline::CheckThreadCount() {
  // One core is left to the workers' transfers and the owner's writes.
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp<unsigned>(cores > 1 ? cores - 1 : 1, 1, MAX_CHECK_THREADS));
}

void DownloadPipeline::Enqueue(std::unique_ptr<UpdateJob> job) {
  std::lock_guard<std::mutex> guard(cs_);
  queue_.push_back(std::move(job));
}

void DownloadPipeline::OrderLargestFirst() {
  std::lock_guard<std::mutex> guard(cs_);
  // Each size is read once into a flat array and the nodes are moved, not
  // made again: sorting the list in place read the size through two
  // pointers at every comparison, a tenth of a second at 100 000 files.
  using Node = std::list<std::unique_ptr<UpdateJob>>::iterator;
  std::vector<std::pair<uint32_t, Node>> order;
  order.reserve(queue_.size());
  for (Node it = queue_.begin(); it != queue_.end(); ++it) {
    const uint32_t size = (*it)->fe->csize;  // a copy: the entry's fields are packed
    order.emplace_back(size, it);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::list<std::unique_ptr<UpdateJob>> sorted;
  for (const auto& [size, it] : order) sorted.splice(sorted.end(), queue_, it);
  queue_.swap(sorted);
}

std::vector<const UpdateJob*> DownloadPipeline::Queued() const {
  std::lock_guard<std::mutex> guard(cs_);
  std::vector<const UpdateJob*> jobs;
  for (const auto& job : queue_) jobs.push_back(job.get());
  return jobs;
}

void DownloadPipeline::ForEachQueued(const std::function<void(UpdateJob&)>& f) {
  std::lock_guard<std::mutex> guard(cs_);
  for (auto& job : queue_) f(*job);
}

std::vector<std::unique_ptr<UpdateJob>> DownloadPipeline::TakeQueued() {
  std::lock_guard<std::mutex> guard(cs_);
  std::vector<std::unique_ptr<UpdateJob>> jobs;
  for (auto& job : queue_) jobs.push_back(std::move(job));
  queue_.clear();
  return jobs;
}

int DownloadPipeline::Pending() const {
  std::lock_guard<std::mutex> guard(cs_);
  return static_cast<int>(queue_.size());
}

void DownloadPipeline::StartThreads() {
  {
    std::lock_guard<std::mutex> guard(cs_);
    workersRunning_ = NUM_DOWNLOAD_THREADS;
  }
  workerCounter_ = 0;
  bool started = true;
  for (r3dThread& worker : workers_) started = worker.Start([this] { WorkerThread(); }) && started;
  for (int i = 0; i < numCheckThreads_; ++i)
    started = checkers_[i].Start([this] { CheckThread(); }) && started;
  r3d_assert(started);
}

void DownloadPipeline::Launch() {
  r3d_assert(!launched_);
  launched_ = true;
  numCheckThreads_ = CheckThreadCount();
  StartThreads();
}

void DownloadPipeline::Start() {
  if (!launched_) {
    Launch();
  } else if (WorkersEnded()) {
    // A second round in the same run finds the workers and check threads
    // ended; they run again for its jobs. None is started once the stop is
    // requested.
    EndIfStopped();
    StartThreads();
  }
  opened_ = true;
  gate_.Set();
}

void DownloadPipeline::EndIfEnding() const {
  if (ending_ || r3dStopRequested()) throw UpdaterStopped{};
}

void DownloadPipeline::EndRound() {
  // Workers still behind a gate that never opened have taken nothing; they
  // stay there for the next round.
  if (opened_) {
    ending_ = true;
    {
      std::lock_guard<std::mutex> guard(cs_);
      changed_.notify_all();
    }
    // A fetch in progress ends within a poll of its transfer (Ending).
    auto ended = [this] {
      for (const r3dThread& t : workers_)
        if (!t.HasEnded()) return false;
      for (int i = 0; i < numCheckThreads_; ++i)
        if (!checkers_[i].HasEnded()) return false;
      return true;
    };
    while (!ended()) SleepOrStop(5);
    ending_ = false;
  }
  std::lock_guard<std::mutex> guard(cs_);
  queue_.clear();
  checking_.clear();
  finished_.clear();
  finishedBytes_ = 0;
  gathered_ = false;
  checksPending_ = 0;
  checkBytes_ = 0;
  errors_ = 0;
}

bool DownloadPipeline::WorkersEnded() const { return workers_[0].IsStarted() && workers_[0].HasEnded(); }

void DownloadPipeline::RaiseError() {
  int none = 0;
  errors_.compare_exchange_strong(none, 1);
  // The owner may be waiting for a finished job that now never comes.
  std::lock_guard<std::mutex> guard(cs_);
  changed_.notify_all();
  finishedReady_.notify_all();
}

void DownloadPipeline::Finish(std::unique_ptr<UpdateJob> job) {
  // Under cs_.
  finishedBytes_ += job->fe->csize;
  finished_.push_back(std::move(job));
  // While the owner gathers a batch, only a full one ends its wait early.
  if (!ownerGathering_ || !GatherMore()) finishedReady_.notify_one();
}

bool DownloadPipeline::GatherMore() const {
  return finished_.size() < kGatherJobs && finishedBytes_ < kGatherBytes && !queue_.empty();
}

std::unique_ptr<UpdateJob> DownloadPipeline::TakeFinished() {
  return TakeFinishedWithin(std::chrono::milliseconds::max());
}

std::unique_ptr<UpdateJob> DownloadPipeline::TakeFinishedWithin(std::chrono::milliseconds wait) {
  const auto until = wait == std::chrono::milliseconds::max() ? std::chrono::steady_clock::time_point::max()
                                                              : std::chrono::steady_clock::now() + wait;
  std::unique_lock<std::mutex> lock(cs_);
  for (;;) {
    if (errors_ != 0 || r3dStopRequested()) return nullptr;
    if (!finished_.empty()) {
      if (gathered_ || !GatherMore()) break;
      // Taken as one batch: the workers wake the owner once for it rather
      // than once for each job, and each wake-up costs them and the owner
      // more than storing a small file does.
      ownerGathering_ = true;
      finishedReady_.wait_for(lock, kGatherFor);
      ownerGathering_ = false;
      gathered_ = true;
      continue;
    }
    gathered_ = false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return nullptr;
    finishedReady_.wait_for(lock,
                            std::min<std::chrono::steady_clock::duration>(kWakeAtLeastEvery, until - now));
  }
  std::unique_ptr<UpdateJob> job = std::move(finished_.front());
  finished_.pop_front();
  finishedBytes_ -= job->fe->csize;
  ++done_;
  return job;
}

void DownloadPipeline::WorkerThread() {
  // Indices 0, 1, 2 in the order the workers start.
  const int dlIdx = workerCounter_.fetch_add(1);
  r3d_assert(dlIdx >= 0 && dlIdx < NUM_DOWNLOAD_THREADS);
  // However the worker ends, the check threads learn of it: they end once
  // no worker can hand them a block any more.
  struct Leaving {
    DownloadPipeline* p;
    ~Leaving() {
      std::lock_guard<std::mutex> guard(p->cs_);
      --p->workersRunning_;
      p->changed_.notify_all();
    }
  } leaving{this};

  if (!gate_.Wait()) {
    r3dLogWrite("Download Thread %d terminated\n", dlIdx);
    return;
  }
  r3dLogWrite("Download Thread %d Started\n", dlIdx);

  std::unique_ptr<UpdateJob> job;
  try {
    for (;;) {
      EndIfEnding();
      {
        std::unique_lock<std::mutex> lock(cs_);
        // Nothing new is queued while the workers run, except a block a
        // check refused: while checks are pending the queue may grow again.
        while (queue_.empty() && checksPending_ > 0) {
          changed_.wait_for(lock, kWakeAtLeastEvery);
          EndIfEnding();
        }
        if (queue_.empty()) {
          r3dLogWrite("Download Thread %d finished\n", dlIdx);
          return;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
        TakeSpareData(*job);
      }

      if (!FetchJob(dlIdx, *job)) {
        RaiseError();
        r3dLogWrite("Download Thread %d stopped with error\n", dlIdx);
        return;
      }

      std::lock_guard<std::mutex> guard(cs_);
      if (job->checked) {
        Finish(std::move(job));
      } else {
        checking_.push_back(std::move(job));
        changed_.notify_all();
      }
    }
  } catch (const UpdaterStopped&) {
    // Stop ended the worker at a waiting point; its job is not needed.
  } catch (...) {
    FailThread();
  }
  DropUnchecked(job);
}

void DownloadPipeline::FailThread() {
  RaiseError();
  r3dMessageBox("something wrong happened in download thread", "", R3D_MB_OK);
}

void DownloadPipeline::DropUnchecked(const std::unique_ptr<UpdateJob>& job) {
  if (!job || job->checked) return;
  std::lock_guard<std::mutex> guard(cs_);
  EndPendingCheck(*job);
}

void DownloadPipeline::TakeSpareData(UpdateJob& job) {
  if (spareData_.empty() || job.data.capacity() > 0) return;
  const size_t need = static_cast<size_t>(job.fe->csize) + R3D_FS_BLOCK_HEADER_SIZE;
  auto pick = SmallestThatHolds(spareData_.begin(), spareData_.end(), need,
                                [](const CkByteData& b) { return b.capacity(); });
  job.data = std::move(*pick);
  spareData_.erase(pick);
}

void DownloadPipeline::GiveBackData(UpdateJob& job) {
  std::lock_guard<std::mutex> guard(cs_);
  // About as many as there are blocks in hand at once: the workers' and
  // those being checked.
  if (spareData_.size() < static_cast<size_t>(NUM_DOWNLOAD_THREADS + numCheckThreads_))
    spareData_.push_back(std::move(job.data));
}

bool DownloadPipeline::FetchJob(int dlIdx, UpdateJob& job) {
  if (job.pauseFirst) {
    job.pauseFirst = false;
    SleepOrStop(kRetryWaitMs);
  }
  for (;;) {
    job.data.clear();
    if (fetch_(dlIdx, job) && (job.fetchChecked || HandToCheckThreads(job) || check_(job))) return true;
    SleepOrStop(kRetryWaitMs);
    EndIfEnding();
    if (++job.failures > kMaxRetries) return false;
  }
}

bool DownloadPipeline::HandToCheckThreads(UpdateJob& job) {
  if (numCheckThreads_ == 0 || job.fe->csize < kCheckElsewhereFrom || job.fe->csize > kCheckElsewhereUpTo)
    return false;
  const uint64_t room = kCheckRoom;
  std::lock_guard<std::mutex> guard(cs_);
  // Past the room the worker checks the block itself, as it would without
  // check threads. One block is always taken, however large.
  if (checksPending_ > 0 && checkBytes_ + CheckCost(job) > room) return false;
  checkBytes_ += CheckCost(job);
  ++checksPending_;
  job.checked = false;
  return true;
}

uint64_t DownloadPipeline::CheckCost(const UpdateJob& job) {
  return job.fe->csize + static_cast<uint64_t>(job.fe->size);
}

void DownloadPipeline::EndPendingCheck(UpdateJob& job) {
  checkBytes_ -= CheckCost(job);
  --checksPending_;
  job.checked = true;
}

void DownloadPipeline::CheckThread() {
  if (!gate_.Wait()) return;
  std::unique_ptr<UpdateJob> job;
  try {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(cs_);
        while (checking_.empty()) {
          if (workersRunning_ == 0) return;
          changed_.wait_for(lock, kWakeAtLeastEvery);
          EndIfEnding();
        }
        job = std::move(checking_.front());
        checking_.pop_front();
      }
      const bool accepted = check_(*job);
      bool failed = false;
      {
        std::lock_guard<std::mutex> guard(cs_);
        EndPendingCheck(*job);
        if (accepted) {
          Finish(std::move(job));
        } else if (++job->failures > kMaxRetries) {
          failed = true;
        } else {
          job->pauseFirst = true;
          queue_.push_front(std::move(job));
        }
        changed_.notify_all();
      }
      if (failed) {
        RaiseError();
        r3dLogWrite("Check Thread stopped with error\n");
        job.reset();
      }
    }
  } catch (const UpdaterStopped&) {
    // Stop ended the thread while it waited; no job is held then.
  } catch (...) {
    FailThread();
  }
  DropUnchecked(job);
}

void DownloadPipeline::WaitDone() {
  {
    std::lock_guard<std::mutex> guard(cs_);
    r3d_assert(queue_.empty());
    r3d_assert(finished_.empty());
    r3d_assert(checking_.empty());
    spareData_.clear();
  }
  // The workers are only watched here, never joined: JoinUntil joins them
  // and a thread must not be joined from two threads at once. Each has
  // delivered its last job and only has to see the empty queue, and the
  // check threads only have to see the last worker leave, so they are
  // watched closely rather than after a fixed pause.
  auto watch = [](const r3dThread& thread) {
    bool ended = thread.HasEnded();
    for (int ms = 0; !ended && ms < 200; ++ms) {
      SleepOrStop(1);
      ended = thread.HasEnded();
    }
    r3d_assert(ended);
  };
  for (const r3dThread& worker : workers_) watch(worker);
  for (int i = 0; i < numCheckThreads_; ++i) watch(checkers_[i]);
}

void DownloadPipeline::Stop() {
  std::lock_guard<std::mutex> guard(cs_);
  changed_.notify_all();
  finishedReady_.notify_all();
}

void DownloadPipeline::JoinUntil(std::chrono::steady_clock::time_point deadline) {
  for (r3dThread& t : workers_) t.JoinUntil(deadline);
  for (r3dThread& t : checkers_) t.JoinUntil(deadline);
}

bool DownloadPipeline::AllThreadsEnded() const {
  for (const r3dThread& t : workers_)
    if (!t.HasEnded()) return false;
  for (const r3dThread& t : checkers_)
    if (!t.HasEnded()) return false;
  return true;
}
