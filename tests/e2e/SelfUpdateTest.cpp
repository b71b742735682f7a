// The launcher's self-update end to end: the real launcher against a real
// nginx on the build's content-server ports (each test in its own network
// namespace), updating to morvane-launcher-next, the same launcher with
// another version, signed with the build's dev key.
//
// The launcher is installed in app/ and runs with run/ as its current
// directory, so that "same current folder" is seen in where the restarted
// copy writes its log.
#include "BuildSettings.h"
#include "LauncherSignature.h"
#include "NginxServer.h"
#include "PublishedBuild.h"
#include "TestSupport.h"
#include "r3dFSCompress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include <sys/stat.h>

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono;

namespace {

constexpr const char* kPublishedName = "morvane-launcher-next.exe";

int PortOf(const char* url, int fallback) {
  std::string u = url;
  size_t host = u.find("://");
  host = host == std::string::npos ? 0 : host + 3;
  size_t end = u.find('/', host);
  std::string hostPort = u.substr(host, end - host);
  size_t colon = hostPort.rfind(':');
  return colon == std::string::npos ? fallback : std::stoi(hostPort.substr(colon + 1));
}

std::string Descriptor(const std::string& url, uint32_t crc, const std::string& ver, size_t size) {
  return "<p>\n <u url=\"" + url + "\" crc=\"" + std::to_string(crc) + "\" ver=\"" + ver + "\" size=\"" +
         std::to_string(size) + "\"/>\n</p>\n";
}

std::string Unsigned(const std::string& exe) {
  size_t payload = exe.size();
  HasLauncherSignature(exe.data(), exe.size(), &payload);
  return exe.substr(0, payload);
}

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits until no process of the group is left (the launcher a test started
// and whatever it restarted into).
bool WaitForGroupEnd(int pgid, milliseconds timeout) {
  return mt::WaitUntil([pgid] { return kill(-pgid, 0) != 0 && errno == ESRCH; }, timeout, milliseconds(20));
}

class SelfUpdate : public ::testing::Test {
 protected:
  mt::TempDir dir;
  std::string app = dir / "app";
  std::string run = dir / "run";
  std::string exe = app + "/morvane-launcher";
  std::string copy = exe + ".new.exe";
  std::string log = run + "/r3dlog.txt";
  std::string old, next;
  std::unique_ptr<mt::NginxServer> server;
  mt::ProcOptions options;

  void SetUp() override {
    if (std::string(MORVANE_NEXT_LAUNCHER_PATH).empty())
      GTEST_SKIP() << "release build: no second launcher signed with the dev key";
    std::filesystem::create_directories(app);
    std::filesystem::create_directories(run);
    old = mt::ReadFile(mt::LauncherPath());
    next = mt::ReadFile(MORVANE_NEXT_LAUNCHER_PATH);
    mt::WriteFile(exe, old);
    ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
    options.cwd = run;
  }

  void StartServer() {
    mt::NginxOptions o;
    o.httpPort = PortOf(gUpdaterFolderUrl, 80);
    o.httpsPort = PortOf(gUpdaterXmlUrl, 443);
    server = std::make_unique<mt::NginxServer>(o);
  }

  // Publishes `file` with a descriptor naming `ver` and `crc` (its own
  // CRC-32 unless given).
  void Publish(const std::string& file, const std::string& ver, std::optional<uint32_t> crc = {}) {
    server->Put(std::string("vq/updater/") + kPublishedName, file);
    PublishDescriptor(Descriptor(std::string(gUpdaterFolderUrl) + kPublishedName,
                                 crc ? *crc : r3dCRC32(file.data(), file.size()), ver, file.size()));
  }
  void PublishDescriptor(const std::string& xml) { server->Put("vq/updater/vqupd.xml", xml); }

  // Requests of the access log whose request line names `path`.
  std::vector<mt::NginxRequest> RequestsOf(const std::string& path, size_t atLeast = 0) {
    std::vector<mt::NginxRequest> out;
    for (const mt::NginxRequest& r : server->Requests(atLeast))
      if (r.request.find(" " + path + " ") != std::string::npos) out.push_back(r);
    return out;
  }

  mt::ProcResult RunOld(std::vector<std::string> args = {"-cmdLine"}) {
    args.insert(args.begin(), exe);
    options.input = "\n";
    return mt::Run(args, options);
  }
};

const std::string kExeUrlPath = std::string("/vq/updater/") + kPublishedName;
const std::string kXmlUrlPath = "/vq/updater/vqupd.xml";

}  // namespace

TEST_F(SelfUpdate, NewerSignedLauncherReplacesTheOldOneAndRunsOn) {
  StartServer();
  Publish(next, MORVANE_NEXT_LAUNCHER_VERSION);

  mt::Background launcher({exe, "-cmdLine", "-steam"}, options);
  // The old launcher ends by itself once the copy is started.
  ASSERT_EQ(launcher.Wait(seconds(60)), 0) << launcher.Err();
  EXPECT_THAT(launcher.Out(), HasSubstr("Downloading updater\n"));
  EXPECT_THAT(launcher.Out(), HasSubstr("Trying to update\n"));
  EXPECT_THAT(launcher.Out(), HasSubstr("executing " + copy + "\n"));

  // The copy took over: same switches, same current folder, its own path.
  ASSERT_TRUE(launcher.WaitForOutput("Press enter to exit...", seconds(60))) << launcher.Err();
  const std::string newLog = mt::ReadFile(log);
  EXPECT_THAT(newLog, HasSubstr(".exe updated, moving back\n"));
  EXPECT_THAT(newLog, HasSubstr("exeMain: " + exe + "\n"));
  EXPECT_THAT(newLog, HasSubstr(std::string("Starting updater, v:") + MORVANE_NEXT_LAUNCHER_VERSION +
                                ", cmd:-cmdLine -steam\n"));
  EXPECT_THAT(newLog, HasSubstr("Trying to init steam\n"));
  EXPECT_THAT(newLog, HasSubstr("Checking for new updater - finished\n"));
  EXPECT_THAT(newLog, Not(HasSubstr("Downloading updater")));
  EXPECT_EQ(mt::ReadFile(exe), next);
  EXPECT_FALSE(mt::FileExists(copy));
  struct stat st;
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  launcher.WriteInput("\n");
  EXPECT_TRUE(WaitForGroupEnd(launcher.pid(), seconds(20)));

  // The next start is the new launcher's own: nothing deleted, no update.
  mt::ProcResult again = RunOld();
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("Checking for new updater - finished\n"));
  EXPECT_THAT(again.out, Not(HasSubstr("Downloading updater")));
  EXPECT_EQ(mt::ReadFile(exe), next);
  EXPECT_EQ(RequestsOf(kExeUrlPath).size(), 1u);
}

// A publish whose descriptor names another version than the file's own: the
// launcher that downloaded it is the published file and finds the same
// descriptor again. It restarts no second time; it says why and goes on to
// the game update, and so does every later start, without a download.
TEST_F(SelfUpdate, DescriptorVersionTheLauncherDoesNotCarryRestartsItOnceThenFailsTheSelfUpdate) {
  StartServer();
  const std::string ver = std::string(MORVANE_NEXT_LAUNCHER_VERSION) + "-mismatch";
  Publish(next, ver);
  const std::string base = server->Root() + "/vq/data/b1/VQ";
  std::filesystem::create_directories(server->Root() + "/vq/data/b1");
  mt::WriteArchive(base, mt::TestBuildVersion(1), {{"Data\\a.dat", "the game's data"}});
  server->Put("vq/data/vq.xml",
              mt::BuildDescriptorXml(mt::TestBuildVersion(1), server->HttpsUrl("/vq/data/b1/VQ")));

  mt::Background launcher({exe, "-cmdLine"}, options);
  // Once the first launcher is reaped, the restarted ones are left to this
  // test: a failed check must not leave them restarting on.
  struct GroupGuard {
    int pgid;
    bool ended = false;
    ~GroupGuard() {
      if (!ended) kill(-pgid, SIGKILL);
    }
  } group{launcher.pid()};
  ASSERT_EQ(launcher.Wait(seconds(60)), 0) << launcher.Err();
  // Either the restarted launcher ends its run, or (the fault) it restarts
  // again.
  ASSERT_TRUE(mt::WaitUntil(
      [&] {
        const std::string out = launcher.Out();
        return out.find("Press enter to exit...") != std::string::npos || CountOf(out, "executing ") > 1;
      },
      seconds(120)))
      << launcher.Out();
  const std::string out = launcher.Out();
  EXPECT_EQ(CountOf(out, "executing " + copy + "\n"), 1) << out;
  EXPECT_EQ(RequestsOf(kExeUrlPath).size(), 1u);
  EXPECT_EQ(mt::ReadFile(exe), next);

  const std::string newLog = mt::ReadFile(log);
  EXPECT_THAT(newLog, HasSubstr(".exe updated, moving back\n"));
  EXPECT_THAT(
      newLog,
      HasSubstr("Published updater " + ver + " (crc " + std::to_string(r3dCRC32(next.data(), next.size())) +
                ") is this launcher, version " + MORVANE_NEXT_LAUNCHER_VERSION + ": not updating again\n"));
  // A failed self-update: its text, and the run ends before the game data.
  EXPECT_THAT(newLog, HasSubstr("Update error\n'Failed to download new updater - CRC mismatch'"));
  EXPECT_THAT(newLog, Not(HasSubstr("Downloading updater")));
  EXPECT_THAT(newLog, Not(HasSubstr("Checking for game update\n")));
  EXPECT_THAT(newLog, Not(HasSubstr("Update ok\n")));
  launcher.WriteInput("\n");
  group.ended = WaitForGroupEnd(launcher.pid(), seconds(20));
  EXPECT_TRUE(group.ended);

  // A later start is the published file too: no download at all.
  mt::ProcResult again = RunOld();
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr(": not updating again\n"));
  EXPECT_THAT(again.out, HasSubstr("Update error\n'Failed to download new updater - CRC mismatch'"));
  EXPECT_THAT(again.out, Not(HasSubstr("Downloading updater")));
  EXPECT_EQ(RequestsOf(kExeUrlPath).size(), 1u);
}

TEST_F(SelfUpdate, PublishedOwnVersionMeansNoDownloadAndAnyOtherTextMeansOne) {
  StartServer();
  Publish(Unsigned(next), gLauncherVersion);
  mt::ProcResult r = RunOld();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Checking for new updater - finished\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Downloading updater")));
  // The sequence went on past the self-check, to the game build.
  EXPECT_THAT(r.out, HasSubstr("Checking for game update\n"));
  EXPECT_TRUE(RequestsOf(kExeUrlPath).empty());

  // Written differently is different: a trailing blank starts a download.
  Publish(Unsigned(next), std::string(gLauncherVersion) + " ");
  r = RunOld();
  EXPECT_THAT(r.out, HasSubstr("Downloading updater\n"));
  EXPECT_EQ(RequestsOf(kExeUrlPath, 4).size(), 1u);
}

TEST_F(SelfUpdate, WrongCrcUnsignedOrForeignSignedLauncherIsRefusedAndNothingWritten) {
  StartServer();
  std::string foreign, error;
  const std::string bare = Unsigned(next);
  ASSERT_TRUE(MakeLauncherSignature(bare.data(), bare.size(), mt::ReadFile(MORVANE_OTHER_SIGNING_KEY),
                                    &foreign, &error));
  foreign = bare + foreign;

  struct Case {
    const char* name;
    std::string file;
    std::optional<uint32_t> crc;
    const char* logLine;
  } cases[] = {
      {"wrong crc", next, r3dCRC32(next.data(), next.size()) ^ 1u, "New updater crc "},
      {"unsigned", bare, {}, "New updater refused: no signature\n"},
      {"other key", foreign, {}, "New updater refused: signature does not match\n"},
  };
  for (const Case& c : cases) {
    Publish(c.file, MORVANE_NEXT_LAUNCHER_VERSION, c.crc);
    mt::ProcResult r = RunOld();
    EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
    EXPECT_THAT(r.out, HasSubstr("Update error\n'Failed to download new updater - CRC mismatch'")) << c.name;
    EXPECT_THAT(r.out, HasSubstr(c.logLine)) << c.name;
    EXPECT_THAT(r.out, Not(HasSubstr("Trying to update"))) << c.name;
    EXPECT_FALSE(mt::FileExists(copy)) << c.name;
    EXPECT_EQ(mt::ReadFile(exe), old) << c.name;
  }
}

TEST_F(SelfUpdate, FailedAttemptsShowTheTryNumberAndAreThreeSecondsApart) {
  // Neither the descriptor nor the launcher is there at first; each appears
  // once two requests for it have failed. The published CRC-32 is wrong on
  // purpose: the run ends in this process, so its log holds every try.
  StartServer();
  mt::Background launcher({exe, "-cmdLine"}, options);
  const auto failuresOf = [&](const std::string& path) {
    return [&, path] {
      int n = 0;
      for (const mt::NginxRequest& r : RequestsOf(path)) n += r.status == 404;
      return n >= 2;
    };
  };
  ASSERT_TRUE(mt::WaitUntil(failuresOf(kXmlUrlPath), seconds(120))) << launcher.Out();
  PublishDescriptor(Descriptor(std::string(gUpdaterFolderUrl) + kPublishedName,
                               r3dCRC32(next.data(), next.size()) ^ 1u, MORVANE_NEXT_LAUNCHER_VERSION,
                               next.size()));
  ASSERT_TRUE(mt::WaitUntil(failuresOf(kExeUrlPath), seconds(120))) << launcher.Out();
  server->Put(std::string("vq/updater/") + kPublishedName, next);
  ASSERT_TRUE(launcher.WaitForOutput("Press enter to exit...", seconds(120))) << launcher.Out();
  EXPECT_THAT(launcher.Out(), HasSubstr("Update error\n'Failed to download new updater - CRC mismatch'"));

  // Each path: failures (two, or more when this test was slow to publish),
  // then one success, and as many tries on the status line.
  const std::vector<mt::LogLine> lines = mt::ParseLog(mt::ReadFile(log));
  const std::string downloading = std::string("Downloading updater ") + MORVANE_NEXT_LAUNCHER_VERSION;
  struct Step {
    std::string path, first, status;
  } steps[] = {{kXmlUrlPath, "Checking for new updater", "Checking for new updater"},
               {kExeUrlPath, "Downloading updater", downloading}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.path);
    std::vector<int> statuses;
    for (const mt::NginxRequest& r : RequestsOf(step.path)) statuses.push_back(r.status);
    ASSERT_GE(statuses.size(), 3u);
    const int tries = static_cast<int>(statuses.size());
    EXPECT_EQ(statuses, [&] {
      std::vector<int> want(tries - 1, 404);
      want.push_back(200);
      return want;
    }());

    // The step's first line starts try 1; each later try has its line, at
    // least the three seconds' pause after the one before.
    auto at =
        std::find_if(lines.begin(), lines.end(), [&](const mt::LogLine& l) { return l.text == step.first; });
    ASSERT_NE(at, lines.end());
    long previous = at->ms;
    for (int n = 2; n <= tries + 1; ++n) {
      const std::string line = step.status + " (try " + std::to_string(n) + ")";
      at = std::find_if(at, lines.end(), [&](const mt::LogLine& l) { return l.text == line; });
      if (n == tries + 1) {
        EXPECT_EQ(at, lines.end()) << line;
        break;
      }
      ASSERT_NE(at, lines.end()) << line;
      // The stamps are cut to whole milliseconds.
      EXPECT_GE(at->ms - previous, 2999) << line;
      previous = at->ms;
    }
  }
  EXPECT_EQ(mt::ReadFile(exe), old);
  launcher.WriteInput("\n");
  EXPECT_EQ(launcher.Wait(seconds(60)), 0);
}

TEST_F(SelfUpdate, UnreachableServerFailsAfterTenAttempts) {
  // No server at all.
  const auto start = steady_clock::now();
  mt::ProcResult r = RunOld();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Checking for new updater (try 10)"));
  EXPECT_THAT(r.out, HasSubstr("Update error\n'Failed to connect to update server.\nCheck that you "
                               "have a working internet connection and you are not behind a proxy "
                               "or firewall.'"));
  // Ten waits of 3 s, the last one after the tenth failure.
  EXPECT_GE(steady_clock::now() - start, seconds(30));
}

TEST_F(SelfUpdate, LauncherDownloadFailingTenTimesEndsTheUpdate) {
  StartServer();
  PublishDescriptor(Descriptor(std::string(gUpdaterFolderUrl) + kPublishedName,
                               r3dCRC32(next.data(), next.size()), MORVANE_NEXT_LAUNCHER_VERSION,
                               next.size()));
  mt::ProcResult r = RunOld();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr(std::string("Downloading updater ") + MORVANE_NEXT_LAUNCHER_VERSION + " (try 10)"));
  EXPECT_THAT(r.out, HasSubstr("Update error\n'There was a problem downloading new updater\nCheck "
                               "that you have a working internet connection and you are not behind "
                               "a proxy or firewall.'"));
  EXPECT_EQ(RequestsOf(kExeUrlPath, 11).size(), 10u);
  EXPECT_FALSE(mt::FileExists(copy));
}

TEST_F(SelfUpdate, UnusableDescriptorFailsAtOnce) {
  StartServer();
  struct Case {
    const char* name;
    std::string xml;
    const char* logLine;
  } cases[] = {
      {"not xml", "<html><body>proxy error", "Failed to parse XML, error: "},
      {"crc 0", Descriptor(std::string(gUpdaterFolderUrl) + kPublishedName, 0, "0.2.0", 10),
       "updUpdaterData: invalid version\n"},
  };
  size_t served = 0;
  for (const Case& c : cases) {
    PublishDescriptor(c.xml);
    mt::ProcResult r = RunOld();
    EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.logLine)) << c.name;
    EXPECT_THAT(r.out, HasSubstr("Update error\n'Failed to parse new updater information'")) << c.name;
    // Parsing is not retried.
    served += 1;
    EXPECT_EQ(RequestsOf(kXmlUrlPath, served).size(), served) << c.name;
  }
}

TEST_F(SelfUpdate, LauncherPathWithoutRoomForTheCopyIsRefusedBeforeDownloading) {
  StartServer();
  Publish(next, MORVANE_NEXT_LAUNCHER_VERSION);
  // 252 characters: "<path>.new.exe" would need 261 bytes.
  const std::string tail = "/morvane-launcher";
  const std::string folder = dir.path() + "/" + std::string(252 - dir.path().size() - 1 - tail.size(), 'p');
  const std::string longExe = folder + tail;
  ASSERT_EQ(longExe.size(), 252u);
  std::filesystem::create_directories(folder);
  mt::WriteFile(longExe, old);
  ASSERT_EQ(chmod(longExe.c_str(), 0755), 0);

  options.input = "\n";
  mt::ProcResult r = mt::Run({longExe, "-cmdLine"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Update error\n'Failed to update the launcher: its folder path is too "
                               "long.\nPlease move the game to a folder with a shorter path.'"));
  EXPECT_TRUE(RequestsOf(kExeUrlPath).empty());
  EXPECT_EQ(std::filesystem::directory_iterator(folder)->path().string(), longExe);
  EXPECT_EQ(mt::ReadFile(longExe), old);
}

TEST_F(SelfUpdate, CopyThatCannotBeWrittenIsFatal) {
  StartServer();
  Publish(next, MORVANE_NEXT_LAUNCHER_VERSION);
  // A folder with content where the copy must go: no one can write it.
  std::filesystem::create_directories(copy);
  mt::WriteFile(copy + "/keep", "x");
  mt::ProcResult r = RunOld();
  EXPECT_NE(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("Error!: can't open " + copy + " for writing"));
  EXPECT_THAT(r.out, Not(HasSubstr("executing ")));
  EXPECT_EQ(mt::ReadFile(exe), old);
  EXPECT_TRUE(mt::FileExists(copy + "/keep"));
}

TEST_F(SelfUpdate, CopyThatCannotBeStartedIsFatal) {
  StartServer();
  // Signed and intact, but no program: the start fails with ENOEXEC.
  const std::string notAProgram(4096, 'z');
  std::string trailer, error;
  ASSERT_TRUE(MakeLauncherSignature(notAProgram.data(), notAProgram.size(),
                                    mt::ReadFile(MORVANE_DEV_SIGNING_KEY), &trailer, &error));
  Publish(notAProgram + trailer, MORVANE_NEXT_LAUNCHER_VERSION);
  mt::ProcResult r = RunOld();
  EXPECT_NE(r.exitCode, 0);
  EXPECT_THAT(r.out, HasSubstr("executing " + copy + "\n"));
  EXPECT_THAT(r.err, HasSubstr("Error!: failed to launch " + copy + ", " + std::to_string(ENOEXEC)));
  EXPECT_EQ(mt::ReadFile(exe), old);
}
