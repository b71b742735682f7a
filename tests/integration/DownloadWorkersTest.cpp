// The three download workers against a real server, with the main sequence
// replaced by an idle one so that the job lists can be watched.
#include "FaultServer.h"
#include "LogCapture.h"
#include "PublishedBuild.h"
#include "UpdateJob.h"
#include "Updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

using namespace std::chrono;

namespace {

class IdleUpdater : public CUpdater {
 public:
  using CUpdater::csJobs_;
  using CUpdater::dlErrors_;
  using CUpdater::dlThreads_;
  using CUpdater::evStartDownload_;
  using CUpdater::readyJobs_;
  using CUpdater::remoteBase_;
  using CUpdater::updateJobs_;

 protected:
  void MainSequence() override {
    for (;;) SleepOrStop(1000);
  }
};

class ThrowingUpdater : public IdleUpdater {
 protected:
  bool DownloadJob(int, UpdateJob&) override { throw std::runtime_error("unexpected"); }
};

class DownloadWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override { r3dResetStop(); }
  void TearDown() override { r3dResetStop(); }

  void Queue(IdleUpdater& u) {
    for (int i = 0; i < u.remoteBase_.GetNumFiles(); ++i) {
      auto* job = new UpdateJob;
      job->fe = u.remoteBase_.GetFileEntry(i);
      u.updateJobs_.push_back(job);
    }
  }

  // Waits until `done` holds under csJobs_ (a minute at most, so that a
  // wait that never ends fails instead of hanging).
  template <class Pred>
  bool WaitJobs(IdleUpdater& u, Pred done) {
    for (int i = 0; i < 6000; ++i) {
      {
        std::lock_guard<std::mutex> guard(u.csJobs_);
        if (done()) return true;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }
};

}  // namespace

TEST_F(DownloadWorkersTest, ReadyJobsAreInCompletionOrder) {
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

  IdleUpdater u;
  ASSERT_TRUE(u.remoteBase_.OpenFromWeb(server.Url("/VQ").c_str(), nullptr));
  Queue(u);
  u.Start();
  u.evStartDownload_.Set();
  ASSERT_TRUE(WaitJobs(u, [&] { return u.readyJobs_.size() == 4; }));
  EXPECT_EQ(u.readyJobs_.back()->fe, u.remoteBase_.GetFileEntry(0));
  // Each holds its stored bytes, checked on the way in.
  for (UpdateJob* job : u.readyJobs_) {
    const size_t csize = job->fe->csize;  // a copy: the entry is packed
    EXPECT_EQ(job->data.getSize(), csize) << job->fe->name;
  }
  EXPECT_EQ(u.dlErrors_, 0);
  u.Stop();
}

TEST_F(DownloadWorkersTest, AWorkerThatThrowsRaisesTheErrorFlag) {
  // Its job is then in neither list; the main thread learns it from
  // dlErrors_ instead of waiting for the job forever.
  mt::TempDir dir;
  mt::WriteArchive(dir / "VQ", mt::TestBuildVersion(1), {{"only", "one file"}});
  mt::FaultServer server([&](const mt::FaultRequest& r) {
    return mt::FaultReply::Serve(r, mt::ReadFile(dir.path() + r.target));
  });
  mt::LogCapture log;
  ThrowingUpdater u;
  ASSERT_TRUE(u.remoteBase_.OpenFromWeb(server.Url("/VQ").c_str(), nullptr));
  Queue(u);
  u.Start();
  u.evStartDownload_.Set();
  ASSERT_TRUE(WaitJobs(u, [&] { return u.dlErrors_ != 0 && u.updateJobs_.empty() && u.readyJobs_.empty(); }));
  EXPECT_EQ(u.dlErrors_, 1);
  u.Stop();
  EXPECT_NE(log.Messages().find("something wrong happened in download thread"), std::string::npos)
      << log.Messages();
}

TEST_F(DownloadWorkersTest, WorkersNeverReleasedEndAtStop) {
  mt::LogCapture log;
  IdleUpdater u;
  u.Start();
  u.Stop();
  // Each worker's wait ends with the stop; the workers never start a job.
  for (r3dThread& t : u.dlThreads_) {
    EXPECT_FALSE(t.IsStarted());
    EXPECT_TRUE(mt::WaitUntil([&] { return t.HasEnded(); }, seconds(60)));
  }
  const std::string text = log.Messages();
  EXPECT_EQ(text.find("Started"), std::string::npos) << text;
  for (int i = 0; i < NUM_DOWNLOAD_THREADS; ++i)
    EXPECT_NE(text.find("Download Thread " + std::to_string(i) + " terminated"), std::string::npos) << text;
}
