// DownloadPipeline: the download workers, the check threads beside them and
// the queue of jobs they share.
//
// The pipeline knows jobs, not archives: it is given one fetch attempt and
// one check of a received block, and does the rest itself (the largest jobs
// first, up to 31 attempts 200 ms apart, blocks of the middle sizes checked
// on other cores within a memory bound, a refused block fetched again first,
// spare buffers handed on). Its owner enqueues the jobs, opens the gate and
// takes the finished jobs one by one.
//
// Threads and locks: one mutex guards the queue, the lists of received and
// finished jobs, the counts beside them and the spare buffers; two condition
// variables, signalled under it, wake the threads that wait on them: one the
// workers and check threads, the other the owner in TakeFinished. Every
// such wait also looks at the process-wide stop request at least every
// 100 ms, so a stop raised without Stop() ends it too. No fetch and no check runs under the
// lock.
#pragma once

#include "CkByteData.h"
#include "UpdateJob.h"
#include "r3dPlatform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

enum { NUM_DOWNLOAD_THREADS = 3 };
// Most threads that check received blocks beside the download workers.
enum { MAX_CHECK_THREADS = 4 };

// Raised inside an updater thread (the main thread, a worker, a check
// thread) to end it when the stop is requested.
struct UpdaterStopped {};

class DownloadPipeline {
 public:
  // One attempt at `job`'s stored bytes into job.data (cleared before each
  // call) by worker `worker` (0 to NUM_DOWNLOAD_THREADS - 1); true when
  // they were received. Called on the worker's thread.
  using Fetch = std::function<bool(int worker, UpdateJob& job)>;
  // Whether the received bytes in job.data are the job's block; on a worker
  // or a check thread, for several jobs at once. Not called for a job whose
  // fetch checked its block itself (job.fetchChecked).
  using Check = std::function<bool(UpdateJob& job)>;

  DownloadPipeline(Fetch fetch, Check check);
  // Its threads must have ended first (Stop and JoinUntil), or never started.
  ~DownloadPipeline() = default;
  DownloadPipeline(const DownloadPipeline&) = delete;
  DownloadPipeline& operator=(const DownloadPipeline&) = delete;

  // Queues a job at the end; before Start, or while the workers are ended.
  void Enqueue(std::unique_ptr<UpdateJob> job);
  // Orders the queue by stored size, the largest first: a big pack taken
  // last would leave one worker fetching alone long after the others ran
  // dry. Stable, so equal sizes keep the order they were queued in.
  void OrderLargestFirst();
  // The queue in the order the workers will take it; the jobs stay owned
  // here and must not be used once the workers run.
  std::vector<const UpdateJob*> Queued() const;
  // Calls `f` on each queued job, in queue order; before Start, while no
  // worker takes jobs.
  void ForEachQueued(const std::function<void(UpdateJob&)>& f);
  // Hands the whole queue back, for an owner that stores jobs without
  // fetching them.
  std::vector<std::unique_ptr<UpdateJob>> TakeQueued();

  // Starts the workers and the check threads, which wait behind the gate
  // until Start (or end at the stop: "Download Thread %d terminated").
  void Launch();
  // Opens the gate: the workers take the queue until it is empty and no
  // check can send a block back. Workers and check threads that ended (a
  // second round in the same run) are started again, unless the stop is
  // requested. Launches first when Launch was not called.
  void Start();

  // Waits for the next finished job (its block received and checked), in the
  // order they finished. Null once Errors() is raised, or when the stop is
  // requested; never waits longer than a look at the stop request.
  std::unique_ptr<UpdateJob> TakeFinished();
  // TakeFinished that also returns null once `wait` has passed without a
  // finished job, for an owner that shows the progress in between.
  std::unique_ptr<UpdateJob> TakeFinishedWithin(std::chrono::milliseconds wait);
  // A stored job's buffer is kept for a later download (a few at most),
  // until the workers are done.
  void GiveBackData(UpdateJob& job);

  // After the last finished job was taken: every list is empty; drops the
  // spare buffers and watches the threads end (they only have to see the
  // empty queue). Raises UpdaterStopped at the stop.
  void WaitDone();

  // Ends a round that will not be finished (its owner failed): the workers
  // and check threads end at their next look, as at the stop, and once they
  // have, every list is emptied and the error count is back at 0, so that
  // the owner can queue a new round. Waits for them; raises UpdaterStopped
  // at the stop. Owner's thread, never while it waits in TakeFinished.
  void EndRound();
  // Raised while EndRound ends the round: a fetch hands it to its transfer,
  // so that a block still coming in does not hold the round's end.
  const std::atomic<bool>& Ending() const { return ending_; }

  // Wakes every thread waiting on the pipeline to look at the stop request,
  // raised before through r3dRequestStop.
  void Stop();
  // Waits until `deadline` for every worker and check thread to end.
  void JoinUntil(std::chrono::steady_clock::time_point deadline);
  // True when no worker and no check thread runs.
  bool AllThreadsEnded() const;
  // True when the workers were started once and have all ended.
  bool WorkersEnded() const;

  // Jobs in the queue that no worker has taken yet.
  int Pending() const;
  // Finished jobs taken so far.
  int Done() const { return done_.load(); }
  // 0, or 1 once a job could not be delivered (never back): the owner fails
  // rather than wait for it.
  int Errors() const { return errors_.load(); }

  // Test seam: holds the pipeline's lock, as a thread does around a list
  // operation, for a test that another thread never waits on it.
  std::unique_lock<std::mutex> HoldLockForTest() { return std::unique_lock<std::mutex>(cs_); }

 private:
  // A worker: waits at the gate, then takes jobs until the queue is empty
  // and no check can send one back. A job it cannot deliver raises errors_.
  void WorkerThread();
  // A check thread: accepts or refuses handed-over blocks until the workers
  // have ended and none is left. A refused block goes back to the front of
  // the queue, fetched again after the retry pause; a job out of attempts
  // raises errors_.
  void CheckThread();
  // Up to 31 attempts at `job`, 200 ms apart. True with the block checked,
  // or received and handed to the check threads (job.checked false).
  bool FetchJob(int worker, UpdateJob& job);
  // A received block is left to the check threads when its size is worth
  // the hand-over (64 KiB to 16 MiB stored) and their memory allows it;
  // counts it as pending then.
  bool HandToCheckThreads(UpdateJob& job);
  // What a handed-over block holds while it is checked: stored and unpacked.
  static uint64_t CheckCost(const UpdateJob& job);
  // Under cs_: `job`'s check is no longer pending, done or given up.
  void EndPendingCheck(UpdateJob& job);
  // Under cs_: a spare buffer from a stored job goes to `job`.
  void TakeSpareData(UpdateJob& job);
  // errors_ goes from 0 to 1, never back; wakes the owner.
  void RaiseError();
  // A worker or check thread ended by anything but the stop: the error is
  // raised and the player told.
  void FailThread();
  // A thread ends holding a job whose check was counted pending: the count
  // is given back.
  void DropUnchecked(const std::unique_ptr<UpdateJob>& job);
  // Ends the calling worker or check thread at the stop or at EndRound.
  void EndIfEnding() const;
  // Under cs_: `job` is finished, for TakeFinished.
  void Finish(std::unique_ptr<UpdateJob> job);
  // Under cs_: the finished jobs are a batch still worth waiting to fill.
  bool GatherMore() const;
  // Starts every worker and check thread, which wait at the gate.
  void StartThreads();
  // Check threads for this machine: one core fewer than it has, at least one
  // and at most MAX_CHECK_THREADS.
  static int CheckThreadCount();

  const Fetch fetch_;
  const Check check_;

  mutable std::mutex cs_;
  // Wakes the workers and check threads: the queue, the blocks to check or
  // the running workers changed.
  std::condition_variable changed_;
  // Wakes the owner in TakeFinished, the only thread that waits for a
  // finished job: a build of many small files finishes thousands a second,
  // and waking every worker and check thread for each one cost more than
  // storing it.
  std::condition_variable finishedReady_;
  std::list<std::unique_ptr<UpdateJob>> queue_;
  // Received blocks waiting for a check thread, and how many of them (those
  // being checked included) and what their checks hold in memory.
  std::list<std::unique_ptr<UpdateJob>> checking_;
  int checksPending_ = 0;
  uint64_t checkBytes_ = 0;
  std::list<std::unique_ptr<UpdateJob>> finished_;
  uint64_t finishedBytes_ = 0;  // their stored bytes
  // The owner waits for a batch to fill (Finish wakes it only once it is
  // full), or has waited and takes what is finished before waiting again.
  bool ownerGathering_ = false;
  bool gathered_ = false;
  int workersRunning_ = NUM_DOWNLOAD_THREADS;
  // Buffers of stored jobs, handed to the next downloads so that their
  // pages are reused rather than faulted in afresh.
  std::vector<CkByteData> spareData_;

  std::atomic<int> done_{0};
  std::atomic<int> errors_{0};
  // Raised by EndRound until its threads have ended.
  std::atomic<bool> ending_{false};
  std::atomic<int> workerCounter_{0};
  r3dEvent gate_{true};
  r3dThread workers_[NUM_DOWNLOAD_THREADS];
  r3dThread checkers_[MAX_CHECK_THREADS];
  int numCheckThreads_ = 0;
  bool launched_ = false;
  bool opened_ = false;  // the gate, by Start
};
