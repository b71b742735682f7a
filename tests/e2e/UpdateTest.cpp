// The real launcher in console mode bringing an install folder to the
// published build, against nginx (and a flaky server for faults nginx
// cannot make).
#include "UpdateFixture.h"
#include "Updater.h"
#include "UpdaterTestSeam.h"
#include "r3dFSCompress.h"
#include "r3dFileSystem.h"
#include "r3dInput.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

using namespace mt;

namespace {

constexpr auto npos = std::string::npos;

std::vector<BuildFile> FirstBuild() {
  return {
      {"Morvane.exe", "#!/bin/sh\necho the game\n" + TextFile(3000, 1), true},
      {"Data\\maps\\a.dat", TextFile(200000, 2)},
      {"Data\\b.dat", NoiseFile(100000, 3)},
      {"Data\\c.txt", TextFile(5000, 4), true},
      {"Data\\empty.dat", ""},
  };
}

mode_t ModeOf(const std::string& path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST_F(UpdateScenario, FromNothingThenAnIncrementalBuild) {
  const std::vector<BuildFile> b1 = FirstBuild();
  Publish(1, b1);
  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find("current build version=0, updater data version="), npos) << r.log;
  EXPECT_NE(r.log.find("need to update 5 files"), npos) << r.log;
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  ExpectInstalled(b1, TestBuildVersion(1));
  EXPECT_EQ(ModeOf(install_ + "/Morvane.exe"), 0755u);
  EXPECT_EQ(ModeOf(install_ + "/Data/c.txt"), 0644u);
  // A new game executable asks for its firewall exception, which this
  // system has no layer for.
  EXPECT_NE(r.log.find("/Morvane.exe)\n"), npos) << r.log;
  EXPECT_NE(r.log.find("Firewall: error adding Morvane 80004001\n"), npos) << r.log;

  // a.dat changes in both lists (the increment's wins), b.dat stays, c.txt
  // leaves the build (its plain copy goes too), d.dat is new.
  std::vector<BuildFile> full = {
      b1[0], {"Data\\maps\\a.dat", TextFile(200000, 20)}, b1[2], {"Data\\d.dat", NoiseFile(7000, 5)}, b1[4]};
  const std::vector<BuildFile> inc = {{"Data\\maps\\a.dat", TextFile(190000, 21)}};
  Publish(2, full, inc);
  r = RunLauncher();
  EXPECT_NE(r.log.find("need to update 2 files"), npos) << r.log;
  EXPECT_NE(r.log.find("removed 1 files"), npos) << r.log;
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  // Two jobs for three workers: all start, all find the queue empty at last.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(CountOf(r.log, "Download Thread " + std::to_string(i) + " Started\n"), 1) << r.log;
    EXPECT_EQ(CountOf(r.log, "Download Thread " + std::to_string(i) + " finished\n"), 1) << r.log;
  }
  // The executable was current: neither rewritten nor allowed again.
  EXPECT_EQ(r.log.find("AllowGameInFirewall"), npos);
  full[1] = inc[0];
  ExpectInstalled(full, TestBuildVersion(2));
  EXPECT_FALSE(FileExists(install_ + "/Data/c.txt"));
  // Only the increment's block of a.dat was asked for.
  EXPECT_EQ(CountOf(nginx_->AccessLog(), "\"GET /vq/data/b2/VQ_01.bin"), 1);
  EXPECT_EQ(CountOf(nginx_->AccessLog(), "\"GET /vq/data/i2/VQ_01.bin"), 1);
}

// vqpack deflates a large file in parts joined into one stream; the launcher
// installs it as any other block.
TEST_F(UpdateScenario, ABuildPackedInPartsByVqpackInstalls) {
  const std::vector<BuildFile> files = {
      {"Morvane.exe", "#!/bin/sh\necho the game\n", true},
      {"Data\\pack.dat", TextFile(5u << 20, 7) + NoiseFile(1u << 20, 8) + TextFile(3u << 20, 9)},
      {"Data\\small.txt", TextFile(4000, 10)},
  };
  std::map<std::string, std::string> tree;
  for (const BuildFile& f : files) {
    std::string path = f.name;
    for (char& c : path)
      if (c == '\\') c = '/';
    tree[path] = f.data;
  }
  WriteTree(tmp_->path() + "/src", tree);
  const std::string out = www_ + "/vq/data/b1";
  ProcResult p = RunTool("vqpack", {"build", "--src", tmp_->path() + "/src", "--out", out, "--jobs", "4",
                                    "--build-time", "2026-12-22 10:30", "--game-exe", "Morvane.exe"});
  ASSERT_EQ(p.exitCode, 0) << p.err;
  r3dFileSystem published;
  ASSERT_TRUE(published.OpenArchive((out + "/VQ").c_str()));
  const uint32_t version = published.buildVersion_;
  WriteFile(www_ + "/vq/data/vq.xml", BuildDescriptorXml(version, HttpsUrl("/vq/data/b1/VQ")));

  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find("need to update 3 files"), npos) << r.log;
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  ExpectInstalled(files, version);
}

TEST_F(UpdateScenario, NothingToFetchStampsTheBuildAndRemovesNothing) {
  const std::vector<BuildFile> b1 = FirstBuild();
  Publish(1, b1);
  RunLauncher();

  // b.dat is published with its old CRC-32 but another size and content:
  // the CRC decides, so it is not fetched. c.txt left the build, but with
  // nothing to fetch nothing is removed either.
  std::vector<BuildFile> b2 = {b1[0], b1[1], b1[2], b1[4]};
  b2[2].data = NoiseFile(50000, 9);
  b2[2].publishedCrc = r3dCRC32(b1[2].data.data(), b1[2].data.size());
  Publish(2, b2);
  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find("need to update 0 files"), npos) << r.log;
  EXPECT_NE(r.log.find("Update not needed"), npos) << r.log;
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  EXPECT_EQ(r.log.find(" Started\n"), npos) << "no worker may be released";
  EXPECT_EQ(CountOf(r.log, "terminated"), 3) << r.log;
  ExpectInstalled(b1, TestBuildVersion(2));
}

TEST_F(UpdateScenario, MissingOrChangedPlainCopiesAreRestored) {
  const std::vector<BuildFile> b1 = FirstBuild();
  Publish(1, b1);
  RunLauncher();
  std::remove((install_ + "/Morvane.exe").c_str());
  WriteFile(install_ + "/Data/c.txt", "edited by hand");

  LauncherRun r = RunLauncher();
  const std::string same = std::to_string(TestBuildVersion(1));
  EXPECT_NE(r.log.find("current build version=" + same + ", updater data version=" + same), npos) << r.log;
  EXPECT_EQ(r.log.find("Building update list"), npos);
  EXPECT_NE(r.log.find("restoring Morvane.exe"), npos) << r.log;
  EXPECT_NE(r.log.find("restoring Data\\c.txt"), npos) << r.log;
  EXPECT_EQ(r.log.find("AllowGameInFirewall"), npos) << "no firewall rule on this path";
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  ExpectInstalled(b1, TestBuildVersion(1));
  EXPECT_EQ(ModeOf(install_ + "/Morvane.exe"), 0755u);
}

TEST_F(UpdateScenario, ACopyThatCannotBeReplacedFailsTheUpdate) {
  // A folder stands where the plain copy must go.
  std::filesystem::create_directories(install_ + "/Data/c.txt/inside");
  Publish(1, FirstBuild());
  LauncherRun r = RunLauncher();
  EXPECT_NE(r.proc.out.find("Can't replace file Data\\c.txt\nPlease delete this file manually"), npos)
      << r.proc.out;
  EXPECT_TRUE(FileExists(install_ + "/Data/c.txt/inside"));
}

// Fragmentation exactly at the limit rebuilds; just below it does not.
// Blocks are noise, so stored as they are: a, b, c of the sizes given, then
// b replaced by a block of the same size. The hole is b's old block plus
// its marker, between a and c.
struct FragmentationCase {
  size_t a, b, c;
  bool rebuilt;
};
class FragmentationScenario : public UpdateScenario,
                              public ::testing::WithParamInterface<FragmentationCase> {};

TEST_P(FragmentationScenario, RebuildsFromThirtyPercent) {
  const FragmentationCase& k = GetParam();
  // One new file per build, so the blocks lie in this order whatever order
  // the workers finish in.
  std::vector<BuildFile> b1 = {{"a", NoiseFile(k.a, 1)}, {"b", NoiseFile(k.b, 2)}, {"c", NoiseFile(k.c, 3)}};
  for (size_t n = 1; n <= b1.size(); ++n) {
    Publish(static_cast<int>(n), std::vector<BuildFile>(b1.begin(), b1.begin() + n));
    RunLauncher();
  }
  std::vector<BuildFile> b2 = b1;
  b2[1].data = NoiseFile(k.b, 4);
  Publish(4, b2);
  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  EXPECT_EQ(r.log.find("r3dFS: rebuilding archive") != npos, k.rebuilt) << r.log;
  EXPECT_EQ(r.log.find("Optimizing game data - finished") != npos, k.rebuilt) << r.log;
  ExpectInstalled(b2, TestBuildVersion(4));
}

// holes 300 of stored 1000 = 0.3; holes 300 of 1001 just below.
INSTANTIATE_TEST_SUITE_P(Limit, FragmentationScenario,
                         ::testing::Values(FragmentationCase{352, 296, 352, true},
                                           FragmentationCase{353, 296, 352, false}),
                         [](const ::testing::TestParamInfo<FragmentationCase>& info) {
                           return std::string(info.param.rebuilt ? "AtLimit" : "JustBelow");
                         });

TEST_F(UpdateScenario, StoppedInTheMiddleResumesWithWhatWasSaved) {
  std::vector<BuildFile> files;
  for (int i = 0; i < 150; ++i) files.push_back({"Data\\f" + std::to_string(i), NoiseFile(20000, 100 + i)});
  // Slow enough that the stop lands in the middle: the first stored file is
  // saved at once, and 150 blocks of 40 ms, three at a time, take 2 s.
  FlakyFolder slow(www_);
  slow.SetDelay("/vq/data/b1/VQ_01.bin", 40);
  Publish(1, files, {}, slow.Url("/vq/data/b1/VQ"));

  auto launcher = StartLauncher();
  launcher->CloseInput();
  ASSERT_TRUE(launcher->WaitForOutput("mb left", std::chrono::seconds(30))) << launcher->Out();
  // The stop comes once a save has written a list that holds stored files.
  ASSERT_TRUE(mt::WaitUntil(
      [&] {
        r3dFileSystem saving;
        return saving.OpenArchive((install_ + "/VQ").c_str()) && saving.GetNumFiles() >= 1;
      },
      std::chrono::seconds(60)))
      << launcher->Out();
  kill(launcher->pid(), SIGINT);
  EXPECT_EQ(launcher->Wait(std::chrono::seconds(60)), 0);
  const std::string stopped = InstallLog();
  EXPECT_NE(stopped.find("Requested to stop, "), npos) << stopped;
  EXPECT_NE(stopped.find("CUpdater::Stop()"), npos) << stopped;
  EXPECT_EQ(stopped.find("Update ok"), npos) << stopped;

  // What the save held is kept; the rest comes now.
  r3dFileSystem saved;
  ASSERT_TRUE(saved.OpenArchive((install_ + "/VQ").c_str()));
  const int kept = saved.GetNumFiles();
  EXPECT_GE(kept, 1);
  EXPECT_EQ(saved.buildVersion_, 0u);

  slow.SetDelay("/vq/data/b1/VQ_01.bin", 0);
  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find("need to update " + std::to_string(150 - kept) + " files"), npos) << r.log;
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  ExpectInstalled(files, TestBuildVersion(1));
}

// One file, its block spoiled by the server a number of times: the worker
// makes 31 attempts at most. A block of 64 KiB or more is checked by the
// check threads, which send a refused one back to the workers: the same 31
// attempts in all.
struct FaultCase {
  const char* label;
  FlakyFolder::FaultKind kind;
  int times;
  bool stored;
  const char* logged;   // a line that says why an attempt failed
  size_t size = 30000;  // of the spoiled file
  bool text = false;    // text (packed with zlib), else noise (stored)
};
class FaultScenario : public UpdateScenario, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultScenario, BlockFetch) {
  const FaultCase& k = GetParam();
  // The spoiled block comes first in its volume; a second one makes the
  // volume longer than the block, so a whole-file answer shows.
  const std::vector<BuildFile> files = {
      {"Data\\one.dat", k.text ? TextFile(k.size, 7) : NoiseFile(k.size, 7)},
      {"Data\\two.dat", NoiseFile(20000, 8)}};
  FlakyFolder flaky(www_);
  flaky.SetFault("/vq/data/b1/VQ_01.bin", k.kind, k.times);
  Publish(1, files, {}, flaky.Url("/vq/data/b1/VQ"));
  LauncherRun r = RunLauncher();
  EXPECT_EQ(flaky.FirstBlockRequests("/vq/data/b1/VQ_01.bin"), 31);
  EXPECT_NE(r.log.find(k.logged), npos) << r.log;
  if (k.stored) {
    EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
    ExpectInstalled(files, TestBuildVersion(1));
  } else {
    EXPECT_NE(r.proc.out.find("Failed to download update files, please try again later"), npos) << r.proc.out;
    EXPECT_NE(r.log.find("stopped with error"), npos) << r.log;
    // The other file may have been stored; the spoiled one never.
    r3dFileSystem local;
    if (local.OpenArchive((install_ + "/VQ").c_str())) {
      EXPECT_EQ(local.FindFile("Data\\one.dat"), nullptr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Server, FaultScenario,
    ::testing::Values(
        FaultCase{"Fails30Times", FlakyFolder::FAULT_Status503, 30, true, "http code 503"},
        FaultCase{"Fails31Times", FlakyFolder::FAULT_Status503, 31, false, "http code 503"},
        FaultCase{"WrongBytes", FlakyFolder::FAULT_WrongBytes, -1, false, "bad crc"},
        FaultCase{"LargeWrong30Times", FlakyFolder::FAULT_WrongBytes, 30, true, "bad crc", 300000},
        FaultCase{"LargeAlwaysWrong", FlakyFolder::FAULT_WrongBytes, -1, false, "bad crc", 300000},
        FaultCase{"LargeFails30Times", FlakyFolder::FAULT_Status503, 30, true, "http code 503", 300000},
        // Blocks this large are checked as they arrive and written by the
        // worker; a refused one is fetched whole again.
        FaultCase{"StreamedWrong30Times", FlakyFolder::FAULT_WrongBytes, 30, true, "bad crc", 3000000},
        FaultCase{"StreamedAlwaysWrong", FlakyFolder::FAULT_WrongBytes, -1, false, "bad crc", 3000000},
        FaultCase{"StreamedFails30Times", FlakyFolder::FAULT_Status503, 30, true, "http code 503", 3000000},
        FaultCase{"StreamedPackedWrong30Times", FlakyFolder::FAULT_WrongBytes, 30, true, "decompress failed",
                  6000000, true},
        FaultCase{"IgnoresRange", FlakyFolder::FAULT_IgnoreRange, -1, false, "recv len mismatch"},
        FaultCase{"DropsMidBody", FlakyFolder::FAULT_DropMidBody, -1, false, "!resp "}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

namespace {
// The "mb left" figures of the console's status lines, in order, and
// whether any of them also gave the speed and the time left.
struct ShownProgress {
  std::vector<int> mbLeft;
  bool speedShown = false;
};
ShownProgress ProgressLines(const std::string& out) {
  ShownProgress p;
  size_t at = 0;
  for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = out.substr(at, end - at);
    const size_t left = line.find(" mb left");
    const size_t comma = line.rfind(", ", left);
    if (line.rfind("Updating to build '", 0) != 0 || left == std::string::npos || comma == std::string::npos)
      continue;
    p.mbLeft.push_back(std::stoi(line.substr(comma + 2, left - comma - 2)));
    // After the designed text, never in place of it.
    if (line.find(" mb left (", left) == left && line.find(" MB/s, about ") != std::string::npos)
      p.speedShown = true;
  }
  return p;
}
}  // namespace

// A large block counts in the progress as its bytes arrive and are checked,
// not once it is stored: the megabytes left go down while the one file is
// still coming, the speed and the time left follow once known, and a block
// refused at its end takes its bytes back off.
TEST_F(UpdateScenario, ProgressCountsBytesAsTheyArriveAndARefusedBlockTakesThemBack) {
  const std::string volume = "/vq/data/b1/VQ_01.bin";
  const std::vector<BuildFile> files = {{"Data\\big.dat", NoiseFile(12 << 20, 5)}};
  FlakyFolder slow(www_);
  // Each pass over the block takes three seconds at least.
  slow.SetTrickle(volume, 4 << 20);
  slow.SetFault(volume, FlakyFolder::FAULT_WrongBytes, 1);
  Publish(1, files, {}, slow.Url("/vq/data/b1/VQ"));
  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  EXPECT_NE(r.log.find("bad crc"), npos) << r.log;
  ExpectInstalled(files, TestBuildVersion(1));

  const ShownProgress shown = ProgressLines(r.proc.out);
  EXPECT_TRUE(shown.speedShown) << r.proc.out;
  // Counting down within the first pass, then back up by the refused
  // block's 12 MiB, then down again.
  const auto low = std::find_if(shown.mbLeft.begin(), shown.mbLeft.end(), [](int v) { return v <= 1; });
  ASSERT_NE(low, shown.mbLeft.end()) << r.proc.out;
  EXPECT_NE(std::find_if(shown.mbLeft.begin(), low, [](int v) { return v > 1 && v < 11; }), low)
      << r.proc.out;
  EXPECT_NE(std::find_if(low, shown.mbLeft.end(), [](int v) { return v >= 11; }), shown.mbLeft.end())
      << r.proc.out;
}

// A block whose transfer breaks resumes where it stopped: each next attempt
// asks only for the bytes not yet checked, so a block broken at nine tenths
// four times costs hardly more than its own size.
TEST_F(UpdateScenario, ABrokenBlockResumesWhereItStopped) {
  const std::string volume = "/vq/data/b1/VQ_01.bin";
  const std::vector<BuildFile> files = {{"Data\\big.dat", NoiseFile(12 << 20, 6)},
                                        {"Data\\packed.dat", TextFile(9 << 20, 6)}};
  FlakyFolder flaky(www_);
  flaky.SetFault(volume, FlakyFolder::FAULT_CutAt90, 8);
  Publish(1, files, {}, flaky.Url("/vq/data/b1/VQ"));
  uint64_t blocks = 0;
  std::set<std::string> blockStarts;
  {
    r3dFileSystem published;
    ASSERT_TRUE(published.OpenArchive(ArchiveBase(1).c_str()));
    for (int i = 0; i < published.GetNumFiles(); ++i) {
      const r3dFileEntry* fe = published.GetFileEntry(i);
      blocks += fe->csize + 4;
      blockStarts.insert("bytes=" + std::to_string(uint32_t{fe->offset}) + "-");
    }
  }
  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  ExpectInstalled(files, TestBuildVersion(1));
  const uint64_t sent = flaky.BlockBodyBytes(volume);
  EXPECT_GE(sent, blocks);
  EXPECT_LE(sent, blocks + blocks / 100) << "fetched again instead of resumed";
  // Each broken attempt is followed by one for the rest of its block.
  int resumed = 0;
  for (const FaultRequest& q : flaky.Received()) {
    auto range = q.headers.find("range");
    if (q.target != volume || range == q.headers.end()) continue;
    const std::string start = range->second.substr(0, range->second.find('-') + 1);
    resumed += blockStarts.count(start) == 0;
  }
  EXPECT_EQ(resumed, 8);
}

// A resumed block refused at its end is fetched whole at once, within the
// same attempt, as the bytes kept from before may be what was wrong: a block
// whose last allowed attempt resumes and is refused still arrives, where a
// plain retry would have had no attempt left.
TEST_F(UpdateScenario, ARefusedResumedBlockIsFetchedWholeBeforeTheAttemptCounts) {
  const std::string volume = "/vq/data/b1/VQ_01.bin";
  const std::vector<BuildFile> files = {{"Data\\big.dat", NoiseFile(3000000, 11)}};
  const uint64_t whole = 3000000 + 4;
  FlakyFolder flaky(www_);
  // Thirty attempts fail, the last of them broken at nine tenths; the
  // thirty-first asks for the rest, and that comes spoiled.
  flaky.SetFault(volume, FlakyFolder::FAULT_Status503, 29);
  flaky.ThenFault(FlakyFolder::FAULT_CutAt90, 1);
  flaky.ThenFault(FlakyFolder::FAULT_WrongRest, 1);
  Publish(1, files, {}, flaky.Url("/vq/data/b1/VQ"));
  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find("bad crc"), npos) << r.log;
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  ExpectInstalled(files, TestBuildVersion(1));
  std::vector<std::string> ranges;
  for (const FaultRequest& q : flaky.Received())
    if (q.target == volume && q.headers.count("range")) ranges.push_back(q.headers.at("range"));
  ASSERT_EQ(ranges.size(), 32u);
  const std::string all = "bytes=0-" + std::to_string(whole - 1);
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(ranges[i], all) << i;
  EXPECT_NE(ranges[30].rfind("bytes=0-", 0), 0u) << "the rest of the block: " << ranges[30];
  EXPECT_EQ(ranges[31], all) << "then the whole block";
}

// A launcher killed in the middle of a large block leaves its bytes at the
// block's place and a record of them beside the list; the next run asks
// only for the rest, so the block costs little more than its size in all.
// Bytes kept that were spoiled on disk meanwhile are found by the check at
// the block's end, and the block is fetched whole once more at once.
class ResumeAfterKill : public UpdateScenario, public ::testing::WithParamInterface<bool> {};

TEST_P(ResumeAfterKill, TheNextRunAsksOnlyForTheRest) {
  const bool spoiled = GetParam();
  const std::string volume = "/vq/data/b1/VQ_01.bin";
  const std::vector<BuildFile> files = {{"Data\\big.dat", NoiseFile(32 << 20, 9)}};
  const uint64_t whole = (32 << 20) + 4;
  FlakyFolder slow(www_);
  // Sixteen seconds at least: the first save, ten seconds in, comes while
  // the block is still arriving.
  slow.SetTrickle(volume, 2 << 20);
  Publish(1, files, {}, slow.Url("/vq/data/b1/VQ"));
  {
    auto launcher = StartLauncher();
    launcher->CloseInput();
    ASSERT_TRUE(WaitUntil([&] { return FileExists(install_ + "/VQ_00.bin.part"); }, std::chrono::seconds(60)))
        << launcher->Out();
    kill(launcher->pid(), SIGKILL);
    launcher->Wait(std::chrono::seconds(10));
  }
  if (spoiled) {
    std::string kept = ReadFile(install_ + "/VQ_01.bin");
    ASSERT_GT(kept.size(), 5000u);
    kept[4000] ^= 0x10;
    WriteFile(install_ + "/VQ_01.bin", kept);
  }
  const uint64_t firstRun = slow.TrickledBytes();
  const uint64_t before = slow.BlockBodyBytes(volume);
  const size_t requestsBefore = slow.Received().size();
  slow.SetTrickle(volume, 0);
  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find("resuming Data\\big.dat after "), npos) << r.log;
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  ExpectInstalled(files, TestBuildVersion(1));
  EXPECT_FALSE(FileExists(install_ + "/VQ_00.bin.part")) << "dropped once the build is stamped";
  const uint64_t secondRun = slow.BlockBodyBytes(volume) - before;
  std::vector<std::string> ranges;
  const std::vector<FaultRequest> all = slow.Received();
  for (size_t i = requestsBefore; i < all.size(); ++i)
    if (all[i].target == volume && all[i].headers.count("range"))
      ranges.push_back(all[i].headers.at("range"));
  if (!spoiled) {
    // The rest only: from the first byte the record names as not at the
    // place.
    const std::string said = "resuming Data\\big.dat after ";
    const size_t at = r.log.find(said);
    ASSERT_NE(at, npos) << r.log;
    const uint64_t kept = std::stoull(r.log.substr(at + said.size()));
    EXPECT_GT(kept, 0u);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0], "bytes=" + std::to_string(kept) + "-" + std::to_string(whole - 1));
    EXPECT_EQ(secondRun, whole - kept);
    // What was lost: the bytes that came after the save (and the last run
    // not yet written then), a small share of the block.
    EXPECT_LE(firstRun + secondRun, whole + whole / 8) << firstRun << " + " << secondRun;
  } else {
    EXPECT_NE(r.log.find("bad crc"), npos) << r.log;
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_NE(ranges[0].rfind("bytes=0-", 0), 0u) << "the rest first";
    EXPECT_EQ(ranges[1], "bytes=0-" + std::to_string(whole - 1)) << "then the whole block";
  }
}

INSTANTIATE_TEST_SUITE_P(Kept, ResumeAfterKill, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "SpoiledOnDisk" : "Intact");
                         });

// Game data named over plain HTTP is refused before anything is fetched.
TEST_F(UpdateScenario, PlainHttpGameDataIsRefused) {
  const std::vector<BuildFile> b1 = FirstBuild();
  Publish(1, b1, {}, "http://localhost:8080/vq/data/b1/VQ");
  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find("Game data URL refused, not https: http://localhost:8080/vq/data/b1/VQ\n"), npos)
      << r.log;
  EXPECT_NE(r.proc.out.find("The update server published game data without a secure connection (not https)"),
            npos)
      << r.proc.out;
  EXPECT_EQ(r.log.find("Update ok"), npos) << r.log;
  EXPECT_NE(CountOf(nginx_->AccessLog(), "\"GET /vq/data/vq.xml"), 0);
  EXPECT_EQ(CountOf(nginx_->AccessLog(), "/vq/data/b1/"), 0) << nginx_->AccessLog();
  EXPECT_FALSE(FileExists(install_ + "/VQ_00.bin"));
}

// A published name that would put a plain file outside the install folder
// stops the update before anything is written.
class HostileNameScenario : public UpdateScenario, public ::testing::WithParamInterface<const char*> {};

TEST_P(HostileNameScenario, FailsTheUpdate) {
  Publish(1, {{"Data\\x.txt", "payload", true}});
  RenameListedEntry(ArchiveBase(1), 0, GetParam());
  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find("FailUpdate: "), npos) << r.log;
  EXPECT_NE(r.proc.out.find("Update error"), npos) << r.proc.out;
  EXPECT_FALSE(FileExists(*tmp_ / "x.txt"));
  EXPECT_FALSE(FileExists(www_ + "/x.txt"));
  EXPECT_FALSE(FileExists("/tmp/x.txt.vqpart"));
  EXPECT_FALSE(FileExists(install_ + "/VQ_00.bin"));
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNameScenario,
                         ::testing::Values("..\\..\\x.txt", "Data\\..\\..\\x.txt", "\\tmp\\x.txt",
                                           "/tmp/x.txt", "C:\\x.txt"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return "Name" + std::to_string(info.index);
                         });

// A published name that is one of the launcher's own files in the install
// folder fails the update before anything is written, and the file stays.
class OwnFileNameScenario : public UpdateScenario, public ::testing::WithParamInterface<const char*> {};

TEST_P(OwnFileNameScenario, FailsTheUpdateAndLeavesTheFileAlone) {
  const std::string name = GetParam();
  WriteFile(install_ + "/morvane-launcher", "the launcher in place");
  Publish(
      1, {{"Morvane.exe", "#!/bin/sh\n", true}, {name, "payload", true}, {"Data\\a.dat", TextFile(3000, 1)}});
  LauncherRun r = RunLauncher();
  EXPECT_NE(r.proc.out.find("The update server published an invalid file name '" + name + "'"), npos)
      << r.proc.out;
  EXPECT_NE(r.proc.out.find("Update error"), npos) << r.proc.out;
  EXPECT_FALSE(FileExists(install_ + "/VQ_00.bin"));
  EXPECT_FALSE(FileExists(install_ + "/VQ_01.bin"));
  EXPECT_FALSE(FileExists(install_ + "/Morvane.exe"));
  EXPECT_EQ(ReadFile(install_ + "/morvane-launcher"), "the launcher in place");
  EXPECT_EQ(r.log.find("payload"), npos);
}

INSTANTIATE_TEST_SUITE_P(Names, OwnFileNameScenario,
                         ::testing::Values("VQ_00.bin", "vq_01.BIN", "VQ_00.bin.tmp", "r3dlog.txt",
                                           "morvane-launcher", "morvane-launcher.new.exe",
                                           "Morvane.exe.vqpart"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return "Name" + std::to_string(info.index);
                         });

// A damaged local list is no worse than a missing one: the next run fetches
// the build again and ends well.
struct DamagedListCase {
  const char* label;
  void (*damage)(const std::string& base);
  const char* logged;
};
class DamagedListScenario : public UpdateScenario, public ::testing::WithParamInterface<DamagedListCase> {};

TEST_P(DamagedListScenario, CountsAsMissing) {
  const DamagedListCase& k = GetParam();
  const std::vector<BuildFile> b1 = FirstBuild();
  Publish(1, b1);
  RunLauncher();
  k.damage(install_ + "/VQ");

  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find(k.logged), npos) << r.log;
  EXPECT_NE(r.log.find("need to update 5 files"), npos) << r.log;
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  ExpectInstalled(b1, TestBuildVersion(1));
}

INSTANTIATE_TEST_SUITE_P(
    Local, DamagedListScenario,
    ::testing::Values(DamagedListCase{"DoesNotInflate",
                                      [](const std::string& base) {
                                        std::string image = ReadFile(base + "_00.bin");
                                        for (size_t i = 26; i < image.size() && i < 60; ++i) image[i] ^= 0x5A;
                                        WriteFile(base + "_00.bin", image);
                                      },
                                      "r3dFS: file list file VQ_00.bin does not decompress"},
                      DamagedListCase{"NamesAFileTwice",
                                      [](const std::string& base) {
                                        // The second entry takes the first one's name in
                                        // capitals (the list is in the order blocks came).
                                        std::string first;
                                        {
                                          r3dFileSystem local;
                                          ASSERT_TRUE(local.OpenArchive(base.c_str()));
                                          first = local.GetFileEntry(0)->name;
                                        }
                                        for (char& c : first)
                                          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                                        RenameListedEntry(base, 1, first);
                                      },
                                      "r3dFS: file list file VQ_00.bin names "}),
    [](const ::testing::TestParamInfo<DamagedListCase>& info) { return std::string(info.param.label); });

// A published list that no publisher of ours makes is refused as a whole
// when it is loaded: the update fails with the download text, nothing is
// written, and no entry reaches the archive code.
struct RefusedListCase {
  const char* label;
  void (*spoil)(const std::string& base);
};
class RefusedListScenario : public UpdateScenario, public ::testing::WithParamInterface<RefusedListCase> {};

TEST_P(RefusedListScenario, FailsTheUpdate) {
  Publish(1, FirstBuild());
  GetParam().spoil(ArchiveBase(1));
  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find("r3dFS: file list file https://localhost:8443/vq/data/b1/VQ_00.bin is corrupt"), npos)
      << r.log;
  EXPECT_NE(r.proc.out.find("There was a problem downloading from CDN server"), npos) << r.proc.out;
  EXPECT_FALSE(FileExists(install_ + "/VQ_00.bin"));
  EXPECT_FALSE(FileExists(install_ + "/Morvane.exe"));
}

INSTANTIATE_TEST_SUITE_P(Published, RefusedListScenario,
                         ::testing::Values(
                             // Nothing set: a size of 0 needs no unpacking, so only the loader
                             // can stop it before the block is written.
                             RefusedListCase{"MethodZero",
                                             [](const std::string& base) {
                                               EditListedEntry(base, 1, [](r3dFileEntry& fe) {
                                                 fe.method = 0;
                                                 fe.size = fe.csize = fe.crc32 = 0;
                                               });
                                             }},
                             // 4 MB of stored table claiming 14.5 million entries (4.3 GB).
                             RefusedListCase{"MillionsOfEntries",
                                             [](const std::string& base) {
                                               std::string image(24, '\0');
                                               const uint32_t header[6] = {R3D_FS_LIST_MAGIC,
                                                                           R3D_FS_LIST_VERSION,
                                                                           TestBuildVersion(1),
                                                                           14500000,
                                                                           4200000,
                                                                           0};
                                               std::memcpy(image.data(), header, sizeof(header));
                                               WriteFile(base + "_00.bin", image + std::string(4200000, 'z'));
                                             }}),
                         [](const ::testing::TestParamInfo<RefusedListCase>& info) {
                           return std::string(info.param.label);
                         });

// Play pressed: the descriptor is fetched again (in this process, against
// the stack of this test's own network namespace). A server that cannot be
// reached is a failed check, never a new build.
TEST(PlayCheck, ANewBuildIsToldApartFromAFailedCheck) {
  TempDir tmp;
  CUpdater u;
  CUpdaterTestSeam in(u);
  EXPECT_EQ(u.IsNewBuildAvailable(), CUpdater::BUILD_CheckFailed);
  EXPECT_EQ(u.View().error, "Failed to get current game build");

  std::filesystem::create_directories(tmp / "www/vq/data");
  ContentStack nginx(tmp / "www", tmp / "state");
  WriteFile(tmp / "www/vq/data/vq.xml", BuildDescriptorXml(TestBuildVersion(3), "https://localhost:8443/x"));
  in.fswork().buildVersion_ = TestBuildVersion(3);
  EXPECT_EQ(u.IsNewBuildAvailable(), CUpdater::BUILD_Current);
  EXPECT_TRUE(u.View().error.empty());
  in.fswork().buildVersion_ = TestBuildVersion(2);
  EXPECT_EQ(u.IsNewBuildAvailable(), CUpdater::BUILD_New);

  // The same check off the caller's thread, once per run.
  ASSERT_TRUE(u.StartPlayCheck());
  EXPECT_FALSE(u.StartPlayCheck());
  ASSERT_TRUE(
      WaitUntil([&] { return u.View().playCheck != CUpdater::PLAY_Checking; }, std::chrono::seconds(60)));
  EXPECT_EQ(u.View().playCheck, CUpdater::PLAY_NewBuild);
}

// A content server that takes the connection and never answers: Play's check
// waits for it on its own thread, not on the caller's, and a stop ends it.
TEST(PlayCheck, ASilentServerDoesNotHoldTheCaller) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8443);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << strerror(errno);
  ASSERT_EQ(listen(listener, 8), 0);  // the kernel completes the connection; nothing is ever sent

  CUpdater u;
  ASSERT_TRUE(u.StartPlayCheck());
  // Returned while the server is still silent: the check is under way.
  EXPECT_EQ(u.View().playCheck, CUpdater::PLAY_Checking);
  u.Stop();
  EXPECT_TRUE(u.AllThreadsEnded());
  EXPECT_EQ(u.View().playCheck, CUpdater::PLAY_CheckFailed);
  close(listener);
  r3dResetStop();
  gQuitRequested = false;
}

// Damage the launcher did not make: a volume cut short, bytes overwritten
// inside a block. Either way the archive must end whole again, checked block
// by block against the published contents.
namespace {

std::vector<BuildFile> ManyFilesBuild() {
  std::vector<BuildFile> files = {{"Morvane.exe", "#!/bin/sh\necho the game\n" + TextFile(3000, 1), true}};
  for (int i = 0; i < 20; ++i)
    files.push_back({"Data\\f" + std::to_string(i) + ".dat", NoiseFile(3000 + 977 * i, 40 + i)});
  return files;
}

// The installed entry whose block holds byte `at` of volume 0.
r3dFileEntry EntryHolding(const std::string& base, uint64_t at) {
  r3dFileSystem local;
  EXPECT_TRUE(local.OpenArchive(base.c_str()));
  for (int i = 0; i < local.GetNumFiles(); ++i) {
    const r3dFileEntry* fe = local.GetFileEntry(i);
    if (fe->volume == 0 && fe->offset <= at &&
        at < uint64_t{fe->offset} + fe->csize + R3D_FS_BLOCK_HEADER_SIZE)
      return *fe;
  }
  ADD_FAILURE() << "no block holds byte " << at;
  return r3dFileEntry();
}

}  // namespace

TEST_F(UpdateScenario, AVolumeCutShortIsFetchedAgainAtTheNextStart) {
  const std::vector<BuildFile> files = ManyFilesBuild();
  Publish(1, files);
  RunLauncher();
  const std::string volume = install_ + "/VQ_01.bin";
  // Cut in the middle of the block that holds the middle byte: its marker
  // still reads back, but its end lies past the volume's; the blocks after
  // it are gone whole.
  const uint64_t half = std::filesystem::file_size(volume) / 2;
  const r3dFileEntry cut = EntryHolding(install_ + "/VQ", half);
  std::filesystem::resize_file(volume, uint64_t{cut.offset} + R3D_FS_BLOCK_HEADER_SIZE + cut.csize / 2);

  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find("archive had "), npos) << r.log;
  EXPECT_NE(r.log.find(std::string("file: ") + cut.name + ", volume:0"), npos) << r.log;
  EXPECT_EQ(r.log.find("need to update 0 files"), npos) << r.log;
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  ExpectInstalled(files, TestBuildVersion(1));
}

TEST_F(UpdateScenario, BytesOverwrittenInsideABlockAreFetchedAgainOnRepair) {
  const std::vector<BuildFile> files = ManyFilesBuild();
  Publish(1, files);
  RunLauncher();
  // Inside one block the marker stays, so only reading the block shows it;
  // the game executable's block and its plain copy are both spoilt as well.
  r3dFileEntry hit, exe;
  {
    r3dFileSystem local;
    ASSERT_TRUE(local.OpenArchive((install_ + "/VQ").c_str()));
    hit = *local.FindFile("Data\\f10.dat");
    exe = *local.FindFile("Morvane.exe");
  }
  std::string image = ReadFile(install_ + "/VQ_01.bin");
  for (const r3dFileEntry* fe : {&hit, &exe})
    for (size_t i = 0; i < 64; ++i)
      image[fe->offset + R3D_FS_BLOCK_HEADER_SIZE + fe->csize / 2 - 32 + i] ^= 0x5A;
  WriteFile(install_ + "/VQ_01.bin", image);
  WriteFile(install_ + "/Morvane.exe", "edited by hand");

  ProcOptions o;
  o.timeout = std::chrono::seconds(180);
  LauncherRun r = RunLauncherWith({"-repair"}, o);
  EXPECT_EQ(r.proc.exitCode, 0) << r.proc.err;
  EXPECT_NE(r.log.find("Repairing game data"), npos) << r.log;
  EXPECT_NE(r.log.find("archive had 2 bad files"), npos) << r.log;
  EXPECT_NE(r.log.find("need to update 2 files"), npos) << r.log;
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  ExpectInstalled(files, TestBuildVersion(1));
}

// The window's repair key, in this process: asked for once Play is offered,
// after this run has already fetched a file (so the workers have ended), it
// takes Play back, reads every block and fetches the damaged one again.
TEST_F(UpdateScenario, ARepairAskedForWhilePlayIsOfferedFetchesTheDamageInTheSameRun) {
  std::vector<BuildFile> files = ManyFilesBuild();
  Publish(1, files);
  RunLauncher();
  files[4].data = NoiseFile(5000, 99);  // Data\f3.dat changes in build 2
  Publish(2, files);
  {
    r3dFileSystem local;
    ASSERT_TRUE(local.OpenArchive((install_ + "/VQ").c_str()));
    const r3dFileEntry hit = *local.FindFile("Data\\f10.dat");
    std::string image = ReadFile(install_ + "/VQ_01.bin");
    for (size_t i = 0; i < 64; ++i) image[hit.offset + R3D_FS_BLOCK_HEADER_SIZE + i] ^= 0x5A;
    WriteFile(install_ + "/VQ_01.bin", image);
  }

  char oldCwd[4096];
  ASSERT_NE(getcwd(oldCwd, sizeof(oldCwd)), nullptr);
  ASSERT_EQ(chdir(install_.c_str()), 0);
  {
    CUpdater u;
    u.Start();
    ASSERT_TRUE(
        WaitUntil([&] { return u.View().status == CUpdater::STATUS_Login; }, std::chrono::seconds(60)));
    u.SkipLogin();
    ASSERT_TRUE(
        WaitUntil([&] { return u.View().result != CUpdater::RES_Running; }, std::chrono::seconds(120)));
    ASSERT_EQ(u.View().result, CUpdater::RES_Ok) << u.View().error;
    ASSERT_TRUE(u.RequestRepair());
    EXPECT_EQ(u.View().result, CUpdater::RES_Running);
    ASSERT_TRUE(
        WaitUntil([&] { return u.View().result != CUpdater::RES_Running; }, std::chrono::seconds(120)));
    EXPECT_EQ(u.View().result, CUpdater::RES_Ok) << u.View().error;
    u.Stop();
    EXPECT_TRUE(u.AllThreadsEnded());
    // A run that ended takes no repair.
    EXPECT_FALSE(u.RequestRepair());
  }
  r3dResetStop();
  gQuitRequested = false;
  ASSERT_EQ(chdir(oldCwd), 0);
  ExpectInstalled(files, TestBuildVersion(2));
}
