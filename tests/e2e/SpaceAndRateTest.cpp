// The room an update needs, looked at before the first block is fetched,
// and the player's download rate limit, with the real launcher against
// nginx.
#include "BuildSettings.h"
#include "UpdateFixture.h"
#include "r3dFileSystem.h"
#include "r3dPlatform.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace mt;

namespace {

constexpr auto npos = std::string::npos;

// Installed archive files, whatever their number.
std::vector<std::string> ArchiveFilesIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("VQ_", 0) == 0 || name == "Morvane.exe") found.push_back(name);
  }
  return found;
}

// Block requests (a Range header) in nginx's access log.
int RangeRequests(const std::string& accessLog) { return CountOf(accessLog, "\"bytes="); }

TEST_F(UpdateScenario, TooLittleRoomFailsBeforeAnyBlockIsFetched) {
  // The install folder is a 1 MiB tmpfs of this test's own mount namespace.
  ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(mount("tmpfs", install_.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);

  std::vector<BuildFile> files = {{"Morvane.exe", "#!/bin/sh\necho the game\n", true}};
  for (int i = 0; i < 40; ++i) files.emplace_back("Data\\f" + std::to_string(i), NoiseFile(50000, 900 + i));
  Publish(1, files);

  LauncherRun tight = RunLauncher();
  const size_t text = tight.log.find("FailUpdate: Not enough free disk space for the update: ");
  ASSERT_NE(text, npos) << tight.log;
  const std::string line = tight.log.substr(text, tight.log.find('\n', text) - text);
  std::printf("[ refused  ] %s\n", line.c_str());
  // How much is needed (the two megabytes of blocks at least) and how much
  // is free (below the mount's one).
  double needed = 0, free = 0;
  ASSERT_EQ(std::sscanf(line.c_str() + line.find(": ", line.find("update")) + 2, "%lf MB needed, %lf MB free",
                        &needed, &free),
            2)
      << line;
  EXPECT_GE(needed, 40 * 50000 / 1048576.0 - 0.05);  // shown to one decimal
  EXPECT_LE(free, 1.0);
  EXPECT_NE(line.find("MB free in " + install_), npos) << line;
  EXPECT_EQ(tight.log.find("Update ok"), npos) << tight.log;
  EXPECT_EQ(tight.log.find("!!! ERROR"), npos) << tight.log;
  // Nothing written, nothing fetched beyond the lists.
  EXPECT_TRUE(ArchiveFilesIn(install_).empty());
  EXPECT_EQ(RangeRequests(nginx_->AccessLog()), 0) << nginx_->AccessLog();

  // With room the same build installs.
  ASSERT_EQ(mount("tmpfs", install_.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0) << std::strerror(errno);
  LauncherRun roomy = RunLauncher();
  EXPECT_NE(roomy.log.find("Update ok"), npos) << roomy.log;
  ExpectInstalled(files, TestBuildVersion(1));
  umount2(install_.c_str(), MNT_DETACH);
}

class RateLimitScenario : public UpdateScenario {
 protected:
  void SetUp() override {
    UpdateScenario::SetUp();
    config_ = *tmp_ / "config";
    for (int i = 0; i < 12; ++i)
      files_.emplace_back("Data\\f" + std::to_string(i), NoiseFile(60000, 300 + i));
    Publish(1, files_);
    // Every byte a full update must receive: the blocks with their markers
    // and the list.
    r3dFileSystem list;
    ASSERT_TRUE(list.OpenArchive(ArchiveBase(1).c_str()));
    for (int i = 0; i < list.GetNumFiles(); ++i) blockBytes_ += list.GetFileEntry(i)->csize + 4u;
    blockBytes_ += std::filesystem::file_size(ArchiveBase(1) + "_00.bin");
  }

  // A full update into an empty install folder, with `args`.
  LauncherRun FreshUpdate(const std::vector<std::string>& args) {
    std::filesystem::remove_all(install_);
    std::filesystem::create_directories(install_);
    ProcOptions o;
    o.timeout = std::chrono::seconds(180);
    o.env = {{"XDG_CONFIG_HOME", config_}};
    LauncherRun run = RunLauncherWith(args, o);
    EXPECT_NE(run.log.find("Update ok"), npos) << run.log;
    return run;
  }

  void StoreLimit(uint64_t kib) {
    const std::string saved = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    r3dSettingsStore store;
    store.Load(gUserFolder);
    store.SetU64("DownloadLimit", kib);
    EXPECT_TRUE(store.Save());
    if (saved.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  }

  // The bytes the run's closing line says the limit let through, -1 when
  // there is no such line.
  static long long Received(const std::string& log) {
    const size_t at = log.find("Download rate limit: ", log.find("Update ok"));
    if (at == npos) return -1;
    return std::strtoll(log.c_str() + at + std::strlen("Download rate limit: "), nullptr, 10);
  }

  std::vector<BuildFile> files_;
  std::string config_;
  uint64_t blockBytes_ = 0;
};

TEST_F(RateLimitScenario, OneLimitTakesEveryDownloadOfTheRun) {
  // Off by default: no limit, no line about one.
  LauncherRun none = FreshUpdate({});
  EXPECT_EQ(none.log.find("Download rate limit"), npos) << none.log;
  ExpectInstalled(files_, TestBuildVersion(1));

  // The switch: every block of the three workers, and the list, went
  // through the one limiter (beside them only the small documents).
  LauncherRun switched = FreshUpdate({"-downloadLimit", "8192"});
  EXPECT_NE(switched.log.find("Download rate limit: 8192 KiB/s (command line)"), npos) << switched.log;
  const long long received = Received(switched.log);
  EXPECT_GE(received, static_cast<long long>(blockBytes_)) << switched.log;
  EXPECT_LT(received, static_cast<long long>(blockBytes_ + (64 << 10))) << switched.log;
  EXPECT_NE(switched.log.find(" bytes received within 8192 KiB/s"), npos) << switched.log;
  ExpectInstalled(files_, TestBuildVersion(1));

  // The setting, when no switch is given; a switch of 0 turns it off for
  // one run.
  StoreLimit(4096);
  LauncherRun stored = FreshUpdate({});
  EXPECT_NE(stored.log.find("Download rate limit: 4096 KiB/s (settings)"), npos) << stored.log;
  EXPECT_GE(Received(stored.log), static_cast<long long>(blockBytes_)) << stored.log;
  LauncherRun off = FreshUpdate({"-downloadLimit", "0"});
  EXPECT_EQ(off.log.find("Download rate limit"), npos) << off.log;
}

}  // namespace
