// The download pipeline driven through its own contract: against a real
// server with the real fetch and check of a published archive, and with a
// fetch and a check that fail in ways no server can.
#include "DownloadPipeline.h"
#include "FaultServer.h"
#include "HttpDownload.h"
#include "LogCapture.h"
#include "PublishedBuild.h"
#include "UpdateJob.h"
#include "Updater.h"
#include "UpdaterTestSeam.h"
#include "r3dHttpFS.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace std::chrono;

namespace {

// The main sequence replaced by an idle one: only the updater's threads run.
class IdleUpdater : public CUpdater {
 protected:
  void MainSequence() override {
    for (;;) CUpdaterTestSeam(*this).SleepOrStop(1000);
  }
};

class DownloadWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override { r3dResetStop(); }
  void TearDown() override { r3dResetStop(); }

  static void Queue(DownloadPipeline& p, const r3dHttpFS& remote) {
    for (int i = 0; i < remote.GetNumFiles(); ++i) {
      auto job = std::make_unique<UpdateJob>();
      job->fe = remote.GetFileEntry(i);
      p.Enqueue(std::move(job));
    }
  }
  // Ends the pipeline's threads as the updater's Stop does.
  static void StopAndJoin(DownloadPipeline& p) {
    r3dRequestStop();
    p.Stop();
    p.JoinUntil(steady_clock::now() + seconds(60));
    EXPECT_TRUE(p.AllThreadsEnded());
    r3dHttpFS::ReleaseCheckMemory();
  }
};

// The updater's own parts: one fetch attempt by FetchBlock, AcceptBlock's check.
DownloadPipeline RealPipeline(r3dHttpFS& remote, DownloadProgress (&progress)[NUM_DOWNLOAD_THREADS]) {
  return DownloadPipeline(
      [&](int worker, UpdateJob& job) {
        HttpDownload http(&progress[worker]);
        return remote.FetchBlock(job.data, http, job.fe);
      },
      [](UpdateJob& job) { return r3dHttpFS::AcceptBlock(job.data, job.fe); });
}

}  // namespace

TEST_F(DownloadWorkersTest, FinishedJobsComeInCompletionOrder) {
  mt::TempDir dir;
  std::vector<mt::BuildFile> files;
  for (int i = 0; i < 4; ++i) files.emplace_back("f" + std::to_string(i), std::string(1000 + i, 'a' + i));
  mt::WriteArchive(dir / "VQ", mt::TestBuildVersion(1), files);
  // The first block is answered late: the others overtake it.
  mt::FaultServer server([&](const mt::FaultRequest& r) {
    auto range = r.headers.find("range");
    if (range != r.headers.end() && range->second.rfind("bytes=0-", 0) == 0)
      std::this_thread::sleep_for(milliseconds(400));
    return mt::FaultReply::Serve(r, mt::ReadFile(dir.path() + r.target));
  });

  r3dHttpFS remote;
  ASSERT_TRUE(remote.OpenFromWeb(server.Url("/VQ").c_str(), nullptr));
  DownloadProgress progress[NUM_DOWNLOAD_THREADS];
  DownloadPipeline p = RealPipeline(remote, progress);
  Queue(p, remote);
  EXPECT_EQ(p.Pending(), 4);
  p.Start();
  std::vector<std::unique_ptr<UpdateJob>> finished;
  for (int i = 0; i < 4; ++i) {
    finished.push_back(p.TakeFinished());
    ASSERT_TRUE(finished.back()) << i;
  }
  EXPECT_EQ(finished.back()->fe, remote.GetFileEntry(0));
  // Each holds its stored bytes, checked on the way in.
  for (const auto& job : finished) {
    const size_t csize = job->fe->csize;  // a copy: the entry is packed
    EXPECT_EQ(job->data.getSize(), csize) << job->fe->name;
    EXPECT_EQ(job->failures, 0);
  }
  EXPECT_EQ(p.Pending(), 0);
  EXPECT_EQ(p.Done(), 4);
  EXPECT_EQ(p.Errors(), 0);
  // Every job taken: the workers end on their own.
  p.WaitDone();
  EXPECT_TRUE(p.AllThreadsEnded());
  StopAndJoin(p);
}

TEST_F(DownloadWorkersTest, AWorkerThatThrowsRaisesTheErrorCount) {
  // Its job is then in no list; the owner learns it from Errors() instead
  // of waiting for the job forever.
  mt::LogCapture log;
  r3dFileEntry fe;
  fe.csize = fe.size = 100;
  DownloadPipeline p([](int, UpdateJob&) -> bool { throw std::runtime_error("unexpected"); },
                     [](UpdateJob&) { return true; });
  auto job = std::make_unique<UpdateJob>();
  job->fe = &fe;
  p.Enqueue(std::move(job));
  p.Start();
  EXPECT_EQ(p.TakeFinished(), nullptr);
  EXPECT_EQ(p.Errors(), 1);
  EXPECT_EQ(p.Pending(), 0);
  EXPECT_EQ(p.Done(), 0);
  StopAndJoin(p);
  EXPECT_NE(log.Messages().find("something wrong happened in download thread"), std::string::npos)
      << log.Messages();
}

TEST_F(DownloadWorkersTest, ARefusedBlockIsFetchedAgainWithinTheSameAttempts) {
  // Small blocks are checked by their worker, those of 64 KiB to 16 MiB by
  // the check threads, which put a refused one back at the front of the
  // queue; either way a job has 31 attempts in all.
  struct Case {
    uint32_t csize;
    int refusals;
    bool delivered;
    int fetches;
  } cases[] = {
      {1000, 1, true, 2},       {1000, 100, false, 31},     {1u << 20, 1, true, 2},
      {1u << 20, 30, true, 31}, {1u << 20, 100, false, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "csize " << c.csize << ", refusals " << c.refusals);
    r3dResetStop();
    mt::LogCapture log;
    r3dFileEntry fe;
    fe.csize = fe.size = c.csize;
    std::atomic<int> fetches{0}, refused{0};
    DownloadPipeline p(
        [&](int, UpdateJob& job) {
          ++fetches;
          job.data.append2("block", 5);
          return true;
        },
        [&](UpdateJob&) { return refused++ >= c.refusals; });
    auto job = std::make_unique<UpdateJob>();
    job->fe = &fe;
    p.Enqueue(std::move(job));
    p.Start();
    std::unique_ptr<UpdateJob> done = p.TakeFinished();
    EXPECT_EQ(done != nullptr, c.delivered);
    EXPECT_EQ(p.Errors(), c.delivered ? 0 : 1);
    if (done) {
      EXPECT_EQ(done->failures, c.refusals);
      p.WaitDone();
    }
    StopAndJoin(p);
    EXPECT_EQ(fetches, c.fetches);
  }
}

TEST_F(DownloadWorkersTest, TheStopEndsTheWaitForAFinishedJobWithoutAnError) {
  // The transfer in flight ends with the stop, as HttpDownload's does; the
  // owner waiting for the job is woken, and nothing counts as an error.
  r3dFileEntry fe;
  fe.csize = fe.size = 100;
  r3dEvent fetching(true);
  DownloadPipeline p(
      [&](int, UpdateJob&) {
        fetching.Set();
        r3dSleep(3600 * 1000);  // ended by the stop
        return false;
      },
      [](UpdateJob&) { return true; });
  auto job = std::make_unique<UpdateJob>();
  job->fe = &fe;
  p.Enqueue(std::move(job));
  p.Start();
  std::thread stopper([&] {
    ASSERT_TRUE(fetching.Wait(60000));
    r3dRequestStop();
    p.Stop();
  });
  EXPECT_EQ(p.TakeFinished(), nullptr);
  stopper.join();
  EXPECT_EQ(p.Errors(), 0);
  StopAndJoin(p);
}

TEST_F(DownloadWorkersTest, WorkersNeverReleasedEndAtStop) {
  mt::LogCapture log;
  IdleUpdater u;
  u.Start();
  u.Stop();
  // Each worker's wait ends with the stop; the workers never start a job.
  EXPECT_TRUE(mt::WaitUntil([&] { return u.AllThreadsEnded(); }, seconds(60)));
  const std::string text = log.Messages();
  EXPECT_EQ(text.find("Started"), std::string::npos) << text;
  for (int i = 0; i < NUM_DOWNLOAD_THREADS; ++i)
    EXPECT_NE(text.find("Download Thread " + std::to_string(i) + " terminated"), std::string::npos) << text;
}
