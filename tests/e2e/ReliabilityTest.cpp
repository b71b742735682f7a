// The launcher killed outright at many moments of an update and started
// again each time: every run leaves an archive whose saved files are intact
// and are never fetched again, and the last run completes the build.
#include "UpdateFixture.h"
#include "r3dFileSystem.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

using namespace mt;

namespace {

constexpr auto npos = std::string::npos;

// Names of the entries in the saved list of the install folder, after
// checking each one's block in full (marker, unpacking, CRC-32).
std::set<std::string> SavedIntactFiles(const std::string& install) {
  std::set<std::string> names;
  r3dFileSystem local;
  if (!local.OpenArchive((install + "/VQ").c_str())) return names;
  EXPECT_TRUE(local.OpenVolumes(true, false)) << "a saved list names a missing volume";
  local.errorsAreFatal_ = false;
  for (int i = 0; i < local.GetNumFiles(); ++i) {
    const r3dFileEntry* fe = local.GetFileEntry(i);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    EXPECT_TRUE(local.GetFileData(fe, &data, &size)) << "saved but damaged: " << fe->name;
    delete[] data;
    names.insert(fe->name);
  }
  local.CloseVolumes();
  return names;
}

}  // namespace

TEST_F(UpdateScenario, KilledAtRandomMomentsAlwaysFinishes) {
  std::vector<BuildFile> files = {{"Morvane.exe", "#!/bin/sh\n" + TextFile(200000, 1), true},
                                  {"Data\\readme.txt", TextFile(50000, 2), true}};
  for (int i = 0; i < 300; ++i) files.emplace_back("Data\\f" + std::to_string(i), NoiseFile(16384, 10 + i));
  // Large enough to stream: written by its worker as it arrives, resumed
  // after a kill from the bytes at its place.
  files.emplace_back("Data\\pack.dat", NoiseFile(6 << 20, 9));
  FlakyFolder slow(www_);
  const std::string volume = "/vq/data/b1/VQ_01.bin";
  slow.SetDelay(volume, 25);
  Publish(1, files, {}, slow.Url("/vq/data/b1/VQ"));

  // Which file a block request asked for, by the range's first byte.
  std::map<long long, std::pair<std::string, uint32_t>> byOffset;
  {
    r3dFileSystem published;
    ASSERT_TRUE(published.OpenArchive(ArchiveBase(1).c_str()));
    for (int i = 0; i < published.GetNumFiles(); ++i) {
      const r3dFileEntry* fe = published.GetFileEntry(i);
      byOffset[static_cast<long long>(fe->offset)] = {fe->name, static_cast<uint32_t>(fe->csize)};
    }
  }
  auto requestedSince = [&](size_t first) {
    std::vector<std::string> names;
    std::vector<FaultRequest> all = slow.Received();
    for (size_t i = first; i < all.size(); ++i) {
      auto range = all[i].headers.find("range");
      if (all[i].target != volume || range == all[i].headers.end()) continue;
      // A resumed block is asked for from inside it.
      auto block = byOffset.upper_bound(std::stoll(range->second.substr(6)));
      names.push_back(std::prev(block)->second.first);
    }
    return names;
  };

  std::mt19937 gen(20261222);
  std::vector<int> moments;
  for (int i = 0; i < 22; ++i) moments.push_back(std::uniform_int_distribution<int>(30, 2500)(gen));
  // Two runs live past the first periodic save (10 s after the first).
  moments.insert(moments.begin() + 5, 11500);
  moments.insert(moments.begin() + 15, 12500);

  std::set<std::string> saved;
  uint64_t refetchedBytes = 0;
  int refetchedFiles = 0;
  std::set<std::string> fetchedBefore;
  // Checks the requests since `first`: no saved file is asked again, and
  // what an earlier run had fetched already counts as fetched again.
  auto accountRequests = [&](size_t first) {
    for (const std::string& name : requestedSince(first)) {
      EXPECT_EQ(saved.count(name), 0u) << "a saved file was fetched again: " << name;
      if (fetchedBefore.count(name)) {
        ++refetchedFiles;
        for (const auto& [offset, entry] : byOffset)
          if (entry.first == name) refetchedBytes += entry.second + 4;
      }
      fetchedBefore.insert(name);
    }
  };
  for (int ms : moments) {
    const size_t first = slow.Received().size();
    auto launcher = StartLauncher();
    launcher->CloseInput();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    kill(launcher->pid(), SIGKILL);
    launcher->Wait(std::chrono::seconds(10));
    accountRequests(first);
    const std::set<std::string> now = SavedIntactFiles(install_);
    for (const std::string& name : saved) EXPECT_EQ(now.count(name), 1u) << "a saved file was lost: " << name;
    saved = now;
    if (HasFailure()) break;
  }

  const size_t first = slow.Received().size();
  slow.SetDelay(volume, 0);
  LauncherRun r = RunLauncher();
  accountRequests(first);
  EXPECT_NE(r.log.find("Update ok"), std::string::npos) << r.log;
  ExpectInstalled(files, TestBuildVersion(1));
  std::printf("[ figures  ] %zu kills; %d files (%llu bytes) fetched again after a kill; %zu files saved "
              "before the last run\n",
              moments.size(), refetchedFiles, static_cast<unsigned long long>(refetchedBytes), saved.size());
}

// Every update after the first changes every second file, so half the
// stored bytes become holes and the archive is compacted. Each update is cut
// off once, at a moment of compaction or of the final checks, by a kill or
// by a signal a console user sends (Ctrl+\, a closed terminal): the saved
// archive must stay whole, and the next run must finish the build.
TEST_F(UpdateScenario, CutOffDuringCompactionOrTheFinalChecksTheNextRunFinishes) {
  auto build = [](int n) {
    std::vector<BuildFile> files = {{"Morvane.exe", "#!/bin/sh\n" + TextFile(100000, n), true},
                                    {"Data\\readme.txt", TextFile(20000, 7), true}};
    for (int i = 0; i < 240; ++i) {
      // File i changes in every build where (build + i) is odd, so each
      // build replaces half of the files of the one before.
      const uint32_t generation = static_cast<uint32_t>((n + (i % 2)) / 2);
      files.emplace_back("Data\\f" + std::to_string(i), NoiseFile(192 * 1024, 1000 * i + generation));
    }
    return files;
  };
  Publish(1, build(1));
  RunLauncher();
  ExpectInstalled(build(1), TestBuildVersion(1));

  struct Cut {
    const char* after;  // the log line that starts the countdown
    int ms;
    int signal;
  } cuts[] = {
      {"r3dFS: rebuilding archive", 0, SIGKILL}, {"r3dFS: rebuilding archive", 2, SIGKILL},
      {"r3dFS: rebuilding archive", 6, SIGKILL}, {"r3dFS: rebuilding archive", 0, SIGHUP},
      {"Validating game data", 0, SIGKILL},      {"Validating game data", 0, SIGQUIT},
  };
  int n = 1, insideCompaction = 0;
  for (const Cut& cut : cuts) {
    ++n;
    SCOPED_TRACE("build " + std::to_string(n) + ", " + std::to_string(cut.ms) + " ms after \"" + cut.after +
                 "\", signal " + std::to_string(cut.signal));
    const std::vector<BuildFile> files = build(n);
    Publish(n, files);
    // The line must come from this run, not from the log the last one left.
    std::remove((install_ + "/r3dlog.txt").c_str());
    auto launcher = StartLauncher();
    launcher->CloseInput();
    // The limit only turns a hang into a failure; a run that ends without
    // the line fails at once with its log.
    bool ended = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
          if (InstallLog().find(cut.after) != npos) return true;
          ended = launcher->Wait(std::chrono::milliseconds(0)) != -1;
          return ended;
        },
        std::chrono::seconds(600), std::chrono::milliseconds(1)));
    ASSERT_FALSE(ended && InstallLog().find(cut.after) == npos) << InstallLog();
    if (!ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(cut.ms));
      kill(launcher->pid(), cut.signal);
    }
    const int code = launcher->Wait(std::chrono::seconds(60));
    const std::string log = InstallLog();
    // A handled signal ends the run on its own, having saved what it had;
    // any signal may also come after the run ended by itself.
    EXPECT_TRUE(code == 0 || (cut.signal == SIGKILL && code == 128 + SIGKILL)) << code << log;
    SavedIntactFiles(install_);  // every block the saved list names is whole
    bool stamped = false;
    {
      r3dFileSystem saved;
      stamped = saved.OpenArchive((install_ + "/VQ").c_str()) && saved.buildVersion_ == TestBuildVersion(n);
    }
    if (log.find("r3dFS: rebuilding archive") != npos && log.find("archive compacted") == npos) {
      ++insideCompaction;
      EXPECT_FALSE(stamped) << "a run cut off in compaction must not look finished";
    }

    LauncherRun next = RunLauncher();
    const size_t ok = next.log.find("Update ok");
    EXPECT_NE(ok, npos) << next.log;
    // Cut off before the new version was stamped, the run is not taken as
    // finished: the archive is checked again first.
    if (!stamped) {
      EXPECT_LT(next.log.find("Validating game data - finished"), ok) << next.log;
    }
    ExpectInstalled(files, TestBuildVersion(n));
    if (HasFailure()) break;
  }
  std::printf("[ figures  ] %d of %zu cuts landed inside compaction\n", insideCompaction, std::size(cuts));
}

// Someone who can write the install folder plants links at the names the
// launcher writes; the bytes must land in the folder, never at the targets.
TEST_F(UpdateScenario, PlantedLinksAreReplacedNotWrittenThrough) {
  const std::string outside = *tmp_ / "outside";
  std::filesystem::create_directories(outside);
  const char* planted[] = {"test.bin",  "Morvane.exe.vqpart", "Morvane.exe", "VQ_00.bin.tmp",
                           "VQ_01.bin", "r3dlog.txt",         "VQ.lock"};
  for (const char* name : planted) {
    WriteFile(outside + "/" + name, std::string("outside ") + name);
    ASSERT_EQ(symlink((outside + "/" + name).c_str(), (install_ + "/" + name).c_str()), 0) << name;
  }
  std::vector<BuildFile> files = {{"Morvane.exe", "#!/bin/sh\n" + TextFile(20000, 3), true},
                                  {"Data\\a", NoiseFile(40000, 4)}};
  Publish(1, files);
  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  ExpectInstalled(files, TestBuildVersion(1));
  for (const char* name : planted) {
    EXPECT_EQ(ReadFile(outside + "/" + name), std::string("outside ") + name) << name;
    struct stat st = {};
    if (lstat((install_ + "/" + name).c_str(), &st) == 0) {
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name << " is still a link";
    }
  }
  struct stat exe = {};
  ASSERT_EQ(stat((outside + "/Morvane.exe").c_str(), &exe), 0);
  EXPECT_EQ(exe.st_mode & 0111, 0u) << "the game's run bit landed outside";
}

// A FIFO would hold every open for reading (and the reads after it) until
// someone wrote into it: one at any file the launcher reads or writes counts
// as a missing or damaged file, and the run completes.
TEST_F(UpdateScenario, PlantedFifosCountAsMissingFiles) {
  const char* planted[] = {"test.bin", "Morvane.exe", "VQ_00.bin", "VQ_01.bin", "r3dlog.txt", "VQ.lock"};
  for (const char* name : planted) ASSERT_EQ(mkfifo((install_ + "/" + name).c_str(), 0644), 0) << name;
  std::vector<BuildFile> files = {{"Morvane.exe", "#!/bin/sh\n" + TextFile(20000, 5), true},
                                  {"Data\\a", NoiseFile(40000, 6)}};
  Publish(1, files);
  LauncherRun r = RunLauncher();
  EXPECT_NE(r.log.find("Update ok"), npos) << r.log;
  ExpectInstalled(files, TestBuildVersion(1));
  for (const char* name : planted) {
    struct stat st = {};
    if (lstat((install_ + "/" + name).c_str(), &st) == 0) {
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name << " is still no regular file";
    }
  }
}

// A plain copy to restore from a damaged archive (a spoiled block, a lost
// volume): the run reports damaged data instead of ending fatal, and the
// next run repairs it, however many starts the damage has already seen. A
// lost volume is seen by the start's own check, which repairs it at once.
TEST_F(UpdateScenario, DamageFoundWhileRestoringAPlainCopyIsRepairedByTheNextRun) {
  const std::vector<BuildFile> files = {{"Morvane.exe", "#!/bin/sh\n" + TextFile(30000, 5), true},
                                        {"Data\\a", NoiseFile(40000, 6)}};
  Publish(1, files);
  for (const char* damage : {"spoiled block", "lost volume"}) {
    SCOPED_TRACE(damage);
    RunLauncher();
    ExpectInstalled(files, TestBuildVersion(1));
    if (std::string(damage) == "spoiled block") {
      r3dFileSystem local;
      ASSERT_TRUE(local.OpenArchive((install_ + "/VQ").c_str()));
      const r3dFileEntry* fe = local.FindFile("Morvane.exe");
      ASSERT_NE(fe, nullptr);
      std::string volume = ReadFile(install_ + "/VQ_01.bin");
      volume[fe->offset + 4 + fe->csize / 2] ^= 0x5A;
      WriteFile(install_ + "/VQ_01.bin", volume);
    } else {
      ASSERT_EQ(unlink((install_ + "/VQ_01.bin").c_str()), 0);
    }
    ASSERT_EQ(unlink((install_ + "/Morvane.exe").c_str()), 0);

    LauncherRun damaged = RunLauncher(-1);
    if (std::string(damage) == "lost volume") {
      EXPECT_NE(damaged.log.find("Update ok"), npos) << damaged.log;
      ExpectInstalled(files, TestBuildVersion(1));
      continue;
    }
    EXPECT_NE(damaged.log.find("Game data is damaged"), npos) << damaged.log;
    EXPECT_EQ(damaged.log.find("!!! ERROR"), npos) << damaged.log;
    EXPECT_EQ(damaged.log.find("Update ok"), npos) << damaged.log;
    LauncherRun repaired = RunLauncher();
    EXPECT_NE(repaired.log.find("Update ok"), npos) << repaired.log;
    ExpectInstalled(files, TestBuildVersion(1));
  }
}

TEST_F(UpdateScenario, AFullDiskWhileWritingAVolumeIsFatalAndTheNextRunCompletes) {
  // The first volume lives on a 1 MiB tmpfs of this test's own mount
  // namespace; the list and the log stay on the roomy disk.
  ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  const std::string small = *tmp_ / "small";
  std::filesystem::create_directories(small);
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  // A volume is never opened through a link, so the small file is mounted
  // over a regular one in the install folder.
  WriteFile(small + "/VQ_01.bin", "");
  WriteFile(install_ + "/VQ_01.bin", "");
  ASSERT_EQ(
      mount((small + "/VQ_01.bin").c_str(), (install_ + "/VQ_01.bin").c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);

  std::vector<BuildFile> files;
  for (int i = 0; i < 100; ++i) files.emplace_back("Data\\f" + std::to_string(i), NoiseFile(30000, 500 + i));
  Publish(1, files);
  LauncherRun full = RunLauncher(-1);
  EXPECT_NE(full.proc.exitCode, 0);
  const size_t fatal = full.log.find("!!! ERROR: ");
  ASSERT_NE(fatal, std::string::npos) << full.log;
  std::printf("[ fatal    ] %s\n", full.log.substr(fatal, full.log.find('\n', fatal) - fatal).c_str());
  EXPECT_EQ(full.log.find("Update ok"), std::string::npos) << full.log;

  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0) << std::strerror(errno);
  LauncherRun roomy = RunLauncher();
  EXPECT_NE(roomy.log.find("Update ok"), std::string::npos) << roomy.log;
  ExpectInstalled(files, TestBuildVersion(1));
  umount2((install_ + "/VQ_01.bin").c_str(), MNT_DETACH);
  umount2(small.c_str(), MNT_DETACH);
}
