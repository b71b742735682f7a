// The update steps run in this process against a plain-HTTP server, one
// after another as the main sequence calls them, in a fresh current folder.
#include "FaultServer.h"
#include "LogCapture.h"
#include "PublishedBuild.h"
#include "UpdateJob.h"
#include "Updater.h"
#include "UpdaterTestSeam.h"
#include "r3dFileSystem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <random>

namespace {

class StepUpdater : public CUpdater {
 protected:
  // The workers run; the main thread only idles while the test drives.
  void MainSequence() override {
    for (;;) CUpdaterTestSeam(*this).SleepOrStop(1000);
  }
};

mode_t ModeOf(const char* path) {
  struct stat st = {};
  stat(path, &st);
  return st.st_mode & 0777;
}

class UpdateStepsTest : public ::testing::Test {
 protected:
  void SetUp() override { r3dResetStop(); }
  void TearDown() override { r3dResetStop(); }

  // Serves the archive "<www>/VQ" and points the updater at it.
  void Serve(StepUpdater& u, const std::vector<mt::BuildFile>& files) {
    mt::WriteArchive(www_ / "VQ", mt::TestBuildVersion(1), files);
    CUpdaterTestSeam in(u);
    in.newBuild().ver_ = mt::TestBuildVersion(1);
    in.newBuild().base_ = server_.Url("/VQ");
  }
  // Runs `step`; the failure text it raised, "" when it raised none.
  template <class Step>
  std::string FailureOf(StepUpdater& u, Step step) {
    try {
      step();
    } catch (CUpdater::EResult) {
      return u.View().error;
    }
    return "";
  }

  mt::TempDir www_;
  mt::FaultServer server_{[this](const mt::FaultRequest& r) {
    return mt::FaultReply::Serve(r, mt::ReadFile(www_.path() + r.target));
  }};
};

}  // namespace

TEST_F(UpdateStepsTest, BringAnEmptyFolderToTheBuildAndKeepThePlainCopies) {
  mt::LogCapture log;  // also the install folder: the current directory
  const std::vector<mt::BuildFile> files = {
      {"Morvane.exe", "game executable bytes", true},
      {"bin\\tool", "#!/bin/sh\necho tool\n", true},
      {"Data\\notes.txt", "plain text", true},
      {"Data\\packed.dat", std::string(5000, 'p')},
  };
  StepUpdater u;
  CUpdaterTestSeam in(u);
  Serve(u, files);
  u.Start();
  in.OpenGameData();
  in.BuildUpdateList();
  in.ProcessUpdates();
  in.OptimizeGameData();
  in.ValidateGameData();
  // Until the last step a cut-off run must look unfinished to the next one.
  EXPECT_EQ(in.fswork().buildVersion_, 0u);
  in.StampBuildVersion();
  in.MakeSureExtractedFiles();
  const std::string text = log.Messages();
  EXPECT_NE(text.find("need to update 4 files"), std::string::npos) << text;
  EXPECT_NE(text.find("Processing updates - finished"), std::string::npos) << text;
  EXPECT_EQ(in.fswork().buildVersion_, mt::TestBuildVersion(1));
  {
    r3dFileSystem saved;
    ASSERT_TRUE(saved.OpenArchive("VQ"));
    EXPECT_EQ(saved.buildVersion_, mt::TestBuildVersion(1));
  }

  EXPECT_EQ(mt::ReadFile("Morvane.exe"), files[0].data);
  EXPECT_EQ(mt::ReadFile("bin/tool"), files[1].data);
  EXPECT_EQ(mt::ReadFile("Data/notes.txt"), files[2].data);
  EXPECT_FALSE(mt::FileExists("Data/packed.dat"));
  EXPECT_EQ(ModeOf("Morvane.exe"), 0755u);
  EXPECT_EQ(ModeOf("bin/tool"), 0755u) << "a script keeps its run bit";
  EXPECT_EQ(ModeOf("Data/notes.txt"), 0644u);
  for (const auto& e : std::filesystem::recursive_directory_iterator("."))
    EXPECT_EQ(e.path().string().find(".vqpart"), std::string::npos) << e.path();

  // A copy that lost its run bit, one that is gone and one edited by hand
  // are all put back from the archive.
  chmod("bin/tool", 0644);
  std::remove("Morvane.exe");
  mt::WriteFile("Data/notes.txt", "edited");
  in.MakeSureExtractedFiles();
  EXPECT_EQ(mt::ReadFile("Morvane.exe"), files[0].data);
  EXPECT_EQ(mt::ReadFile("Data/notes.txt"), files[2].data);
  EXPECT_EQ(ModeOf("Morvane.exe"), 0755u);
  EXPECT_EQ(ModeOf("bin/tool"), 0755u);
  const std::string after = log.Messages();
  EXPECT_NE(after.find("restoring Morvane.exe"), std::string::npos) << after;
  EXPECT_NE(after.find("restoring bin\\tool"), std::string::npos) << after;
  EXPECT_NE(after.find("restoring Data\\notes.txt"), std::string::npos) << after;
  u.Stop();
}

TEST_F(UpdateStepsTest, ANameOutsideTheFolderStopsTheUpdateBeforeAnyWrite) {
  mt::LogCapture log;
  StepUpdater u;
  CUpdaterTestSeam in(u);
  Serve(u, {{"Data\\a.txt", "a", true}, {"Data\\b.txt", "b", true}});
  mt::RenameListedEntry(www_ / "VQ", 1, "C:\\b.txt");
  u.Start();
  in.OpenGameData();
  EXPECT_EQ(FailureOf(u, [&] { in.BuildUpdateList(); }),
            "The update server published an invalid file name 'C:\\b.txt'");
  u.Stop();
  EXPECT_FALSE(mt::FileExists("Data/a.txt"));
  EXPECT_FALSE(mt::FileExists("VQ_00.bin"));
}

TEST_F(UpdateStepsTest, ACopyThatCannotBeWrittenFailsAndLeavesWhatStandsThere) {
  mt::LogCapture log;
  std::filesystem::create_directories("Data/a.txt/inside");
  StepUpdater u;
  CUpdaterTestSeam in(u);
  Serve(u, {{"Data\\a.txt", "a", true}});
  u.Start();
  in.OpenGameData();
  in.BuildUpdateList();
  EXPECT_EQ(FailureOf(u, [&] { in.ProcessUpdates(); }),
            "Can't replace file Data\\a.txt\nPlease delete this file manually");
  u.Stop();
  EXPECT_TRUE(std::filesystem::is_directory("Data/a.txt/inside"));
  EXPECT_FALSE(mt::FileExists("Data/a.txt.vqpart"));
}

TEST_F(UpdateStepsTest, TheQueueHoldsTheLargestFilesFirstAndEqualSizesInListOrder) {
  mt::LogCapture log;
  // Noise does not compress, so each block is stored at its own size.
  std::mt19937 gen(3);
  auto noise = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
  };
  StepUpdater u;
  CUpdaterTestSeam in(u);
  Serve(u, {{"Data\\a", noise(100)},
            {"Data\\b", noise(3000)},
            {"Data\\c", noise(100)},
            {"Data\\d", noise(5000)},
            {"Data\\e", noise(3000)},
            {"Data\\f", noise(7)}});
  u.Start();
  in.OpenGameData();
  in.BuildUpdateList();
  std::vector<std::string> order;
  for (const UpdateJob* job : u.Downloads().Queued()) order.push_back(job->fe->name);
  EXPECT_EQ(order,
            (std::vector<std::string>{"Data\\d", "Data\\b", "Data\\e", "Data\\a", "Data\\c", "Data\\f"}));
  in.ProcessUpdates();
  EXPECT_NE(log.Messages().find("Processing updates - finished"), std::string::npos);
  u.Stop();
}

// The installed build is the published one: the list is read once, and an
// update list built after all still compares with what is installed.
TEST_F(UpdateStepsTest, ACurrentBuildReadsTheInstalledListOnce) {
  mt::LogCapture log;
  const std::vector<mt::BuildFile> files = {{"Data\\a.dat", "alpha"}, {"Data\\b.dat", "beta"}};
  StepUpdater u;
  CUpdaterTestSeam in(u);
  Serve(u, files);
  mt::WriteArchive("VQ", mt::TestBuildVersion(1), files);
  u.Start();
  in.OpenGameData();
  auto count = [&](const std::string& what) {
    const std::string text = log.Messages();
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("r3dFS: version:"), 1) << log.Messages();
  EXPECT_EQ(in.fswork().GetNumFiles(), 2);
  in.BuildUpdateList();
  EXPECT_EQ(count("need to update 0 files"), 1) << log.Messages();
  u.Stop();
}

// The running program's own file is in the way under whatever name it was
// installed, looked up once for a whole list.
TEST(OwnFileNames, TheRunningProgramsNameIsRefusedAndOthersAreNot) {
  const RunningProgramName program;
  ASSERT_TRUE(program.Get());
  EXPECT_EQ(std::string(program.Get()), std::filesystem::read_symlink("/proc/self/exe").filename().string());
  EXPECT_TRUE(IsOwnFileName(program.Get(), program));
  EXPECT_FALSE(IsOwnFileName("Data\\a.dat", program));
  EXPECT_FALSE(IsOwnFileName((std::string("Data\\") + program.Get()).c_str(), program));
}
