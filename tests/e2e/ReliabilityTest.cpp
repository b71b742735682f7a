// The launcher killed outright at many moments of one update and started
// again each time: every run leaves an archive whose saved files are intact
// and are never fetched again, and the last run completes the build.
#include "UpdateFixture.h"
#include "r3dFileSystem.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace mt;

namespace {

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
      names.push_back(byOffset.at(std::stoll(range->second.substr(6))).first);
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
  std::printf("[ figures  ] %zu kills; %d files (%llu bytes) fetched again after a kill; %zu files saved before the last run\n",
              moments.size(), refetchedFiles, static_cast<unsigned long long>(refetchedBytes), saved.size());
}

TEST_F(UpdateScenario, AFullDiskWhileWritingAVolumeIsFatalAndTheNextRunCompletes) {
  // The first volume lives on a 1 MiB tmpfs of this test's own mount
  // namespace; the list and the log stay on the roomy disk.
  ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  const std::string small = *tmp_ / "small";
  std::filesystem::create_directories(small);
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  ASSERT_EQ(symlink((small + "/VQ_01.bin").c_str(), (install_ + "/VQ_01.bin").c_str()), 0);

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
  umount2(small.c_str(), MNT_DETACH);
}
