// The server-info fetch against a real nginx at the server-info URL of the
// test build (https://localhost:8443/vq/api_getserverinfo.xml, reachable
// here because this suite runs in a network namespace of its own). The
// survey memory lands in the log capture's folder, the current directory.
#include "BuildSettings.h"
#include "LogCapture.h"
#include "NginxServer.h"
#include "Updater.h"
#include "UpdaterTestSeam.h"
#include "r3dFSIO.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

using ::testing::HasSubstr;

namespace {

// Publishes small XML documents on nginx and checks which news, status and survey links the
// updater takes from them. Most tests call FetchServerInfo() on the test thread through the seam;
// the others start the updater and let its server-info thread fetch once updaterChecked is set.
// NewsUpdater replaces the main sequence, so no real update runs beside the fetch. The survey file
// stays in place throughout a test, so several updaters made one after the other in it stand for
// successive runs.
constexpr const char kDocPath[] = "vq/api_getserverinfo.xml";

class NewsUpdater : public CUpdater {
 public:
  enum Mode { MODE_Idle, MODE_ReadyToPlay };
  explicit NewsUpdater(Mode mode = MODE_Idle) : mode_(mode) {}

 protected:
  void MainSequence() override {
    CUpdaterTestSeam in(*this);
    if (mode_ == MODE_ReadyToPlay) {
      // The self-check is not run here, so its flag is set by hand. The server-info thread does
      // not fetch before it.
      in.updaterChecked() = true;
      in.WaitReadyToPlay();
    }
    // The loop has no exit of its own: SleepOrStop leaves it when a stop is requested, which is
    // how the main thread ends in these tests.
    for (;;) in.SleepOrStop(1000);
  }

 private:
  Mode mode_;
};

// Puts the links into the attributes as they are, so the caller has to write an ampersand as &amp;
// itself. An empty link leaves its element out.
std::string Survey(const std::string& in, const std::string& out) {
  std::string xml;
  if (!in.empty()) xml += "<SurveyIn link=\"" + in + "\"/>";
  if (!out.empty()) xml += "<SurveyOut link=\"" + out + "\"/>";
  return xml;
}

class ServerInfoFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    r3dResetStop();
    // The server below has a fixed port and path, so a build with another address would make the
    // tests fail for the wrong reason. This stops them first.
    ASSERT_EQ(std::string(gServerInfoUrl), "https://localhost:8443/vq/api_getserverinfo.xml");
  }
  void TearDown() override { r3dResetStop(); }

  void Publish(const std::string& body) { nginx_.Put(kDocPath, body); }

  // Static, because it is called to initialise nginx_ while the fixture is still being built.
  static mt::NginxOptions OnServerInfoPort() {
    mt::NginxOptions options;
    options.httpsPort = 8443;
    return options;
  }

  mt::NginxServer nginx_{OnServerInfoPort()};
  mt::LogCapture log_;
};

}  // namespace

TEST_F(ServerInfoFetch, NewsAndStatusComeFromTheDocumentAndSurviveWhatCannotBeRead) {
  NewsUpdater u;
  CUpdaterTestSeam in(u);
  Publish(R"(<?xml version="1.0"?>
<info>
  <news>
    <item name="Patch 1.2" date="2026-12-01" url="https://game.example/patch"/>
    <!-- a comment is no item -->
    <headline name="Winter event" date="2026-12-20"/>
    <x url="http://game.example/x" name="Third"/>
  </news>
  <ServerInfo status="online"/>
  <Unknown status="OFFLINE"/>
</info>)");
  ASSERT_TRUE(in.FetchServerInfo()) << log_.Messages();
  // The names of the elements inside news do not matter, nor does the order of their attributes. A
  // missing date or url becomes an empty string, and the comment yields no item. The status of the
  // Unknown element must not replace the one from ServerInfo.
  const std::vector<NewsItem> first = {
      {"Patch 1.2", "https://game.example/patch", "2026-12-01"},
      {"Winter event", "", "2026-12-20"},
      {"Third", "http://game.example/x", ""},
  };
  EXPECT_EQ(in.serverInfo().News(), first);
  EXPECT_EQ(in.serverInfo().Status(), "online");
  EXPECT_TRUE(in.serverInfo().IsOnline());
  EXPECT_EQ(u.View().serverStatus, "online");

  // No ServerInfo: the news are replaced, the status stays.
  Publish(R"(<info><news><n name="Only"/></news></info>)");
  ASSERT_TRUE(in.FetchServerInfo());
  EXPECT_EQ(in.serverInfo().News(), (std::vector<NewsItem>{{"Only", "", ""}}));
  EXPECT_EQ(in.serverInfo().Status(), "online");

  // Documents that cannot be read change nothing.
  const std::vector<NewsItem> kept = in.serverInfo().News();
  // In turn: a document cut off before its end, a well-formed one with the wrong root, plain text,
  // and an empty body.
  for (const char* bad : {"<info><news><n name=\"cut\"/></news>",
                          "<other><ServerInfo status=\"OFFLINE\"/></other>", "not xml at all", ""}) {
    Publish(bad);
    EXPECT_FALSE(in.FetchServerInfo()) << bad;
    EXPECT_EQ(in.serverInfo().News(), kept) << bad;
    EXPECT_EQ(in.serverInfo().Status(), "online") << bad;
  }
  // With the file gone the server answers 404, which must keep the old news just as an unreadable
  // document does.
  std::filesystem::remove(nginx_.Root() + "/" + kDocPath);
  EXPECT_FALSE(in.FetchServerInfo());
  EXPECT_EQ(in.serverInfo().News(), kept);

  // A maintenance text is taken as it is; it is not "online".
  Publish(R"(<info><ServerInfo status="Maintenance until 14:00"/></info>)");
  ASSERT_TRUE(in.FetchServerInfo());
  EXPECT_EQ(in.serverInfo().Status(), "Maintenance until 14:00");
  EXPECT_FALSE(in.serverInfo().IsOnline());
  // News and status differ here: a document without news empties the list, while one without
  // ServerInfo left the status alone above.
  EXPECT_TRUE(in.serverInfo().News().empty());
}

TEST_F(ServerInfoFetch, EachSurveyLinkIsOfferedInTheFirstRunThatCarriesIt) {
  const std::string a = "https://survey.example/a?x=1&amp;y=2";
  // The same link after the XML parser has turned &amp; into an ampersand. The updater has to
  // offer and remember this form.
  const std::string aText = "https://survey.example/a?x=1&y=2";
  const std::string b = "https://survey.example/b";
  const std::string out = "http://survey.example/out";
  {
    NewsUpdater run1;
    CUpdaterTestSeam in1(run1);
    Publish("<info>" + Survey(a, out) + "</info>");
    ASSERT_TRUE(in1.FetchServerInfo());
    EXPECT_EQ(in1.serverInfo().SurveyInLink(), aText);
    EXPECT_EQ(in1.serverInfo().SurveyOutLink(), out);
    // The in-survey link stands on the first line and the out-survey link on the second.
    EXPECT_EQ(mt::ReadFile(ServerInfo::kSurveyFile), aText + "\n" + out + "\n");
    // The main screen opens it once.
    EXPECT_EQ(in1.serverInfo().TakeSurveyInLink(), aText);
    // Taking the link empties it, so a second call in the same run gives nothing to open.
    EXPECT_EQ(in1.serverInfo().TakeSurveyInLink(), "");
    // Later documents of the same run leave the links alone.
    Publish("<info>" + Survey(b, "") + "</info>");
    ASSERT_TRUE(in1.FetchServerInfo());
    EXPECT_EQ(in1.serverInfo().SurveyOutLink(), out);
    EXPECT_EQ(mt::ReadFile(ServerInfo::kSurveyFile), aText + "\n" + out + "\n");
  }
  {
    // A new updater with the same file: both links are already remembered, so neither is offered
    // again.
    NewsUpdater run2;
    CUpdaterTestSeam in2(run2);
    Publish("<info>" + Survey(a, out) + "</info>");
    ASSERT_TRUE(in2.FetchServerInfo());
    EXPECT_EQ(in2.serverInfo().SurveyInLink(), "");
    EXPECT_EQ(in2.serverInfo().SurveyOutLink(), "");
    EXPECT_EQ(in2.serverInfo().TakeSurveyInLink(), "");
  }
  {
    NewsUpdater run3;
    CUpdaterTestSeam in3(run3);
    // The two links are compared separately with the remembered ones. The in-survey link is new
    // and offered; the out-survey link is known and stays quiet, yet it is kept in the file.
    Publish("<info>" + Survey(b, out) + "</info>");
    ASSERT_TRUE(in3.FetchServerInfo());
    EXPECT_EQ(in3.serverInfo().SurveyInLink(), b);
    EXPECT_EQ(in3.serverInfo().SurveyOutLink(), "");
    EXPECT_EQ(mt::ReadFile(ServerInfo::kSurveyFile), b + "\n" + out + "\n");
  }
}

TEST_F(ServerInfoFetch, LongSurveyLinksAreRememberedWhole) {
  // Both links far past a line buffer's worth, still within the limit.
  const std::string in = "https://survey.example/" + std::string(1500, 'i');
  const std::string out = "https://survey.example/" + std::string(1500, 'o');
  Publish("<info>" + Survey(in, out) + "</info>");
  // The first run offers both links and the second must recognise them. Had the file kept them
  // shortened, they would differ from the document's and be offered again.
  for (int run = 0; run < 2; ++run) {
    NewsUpdater u;
    CUpdaterTestSeam inside(u);
    ASSERT_TRUE(inside.FetchServerInfo());
    EXPECT_EQ(inside.serverInfo().SurveyInLink(), run == 0 ? in : "") << run;
    EXPECT_EQ(inside.serverInfo().SurveyOutLink(), run == 0 ? out : "") << run;
  }
}

TEST_F(ServerInfoFetch, WithoutASurveyMemoryNoSurveyIsOffered) {
  // A folder with something in it stands where the file should go, so the file can be neither
  // written there nor moved into its place.
  std::filesystem::create_directories(std::string(ServerInfo::kSurveyFile) + "/inside");
  NewsUpdater u;
  CUpdaterTestSeam in(u);
  Publish(R"(<info><news><n name="N"/></news><SurveyIn link="https://s.example/in"/>)"
          R"(<SurveyOut link="https://s.example/out"/></info>)");
  ASSERT_TRUE(in.FetchServerInfo());
  // A link that cannot be remembered would come up again in every run, so none is offered.
  EXPECT_EQ(in.serverInfo().SurveyInLink(), "");
  EXPECT_EQ(in.serverInfo().SurveyOutLink(), "");
  // The trouble with the survey file must not cost the news of the same document.
  EXPECT_EQ(in.serverInfo().News().size(), 1u);
  EXPECT_THAT(log_.Messages(), HasSubstr("cannot write survey.info, no survey offered"));
}

TEST_F(ServerInfoFetch, LinksThatAreNoPlainWebAddressAreDropped) {
  NewsUpdater u;
  CUpdaterTestSeam in(u);
  // A quote would end the game's -survey argument and start new ones.
  Publish(R"(<info><news><n name="Local" url="file:///etc/passwd"/>)"
          R"(<n name="Web" url="https://game.example/n"/></news>)"
          R"x(<SurveyIn link="javascript:alert(1)"/>)x"
          R"(<SurveyOut link="https://s.example/&quot; -steam &quot;x"/></info>)");
  ASSERT_TRUE(in.FetchServerInfo());
  const std::vector<NewsItem> news = in.serverInfo().News();
  // A refused link does not remove its news item; the item stays with an empty url.
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news[0].name, "Local");
  EXPECT_EQ(news[0].url, "");
  EXPECT_EQ(news[1].url, "https://game.example/n");
  EXPECT_EQ(in.serverInfo().SurveyInLink(), "");
  EXPECT_EQ(in.serverInfo().SurveyOutLink(), "");
  const std::string text = log_.Messages();
  EXPECT_THAT(text, HasSubstr("ServerInfo: news link refused"));
  EXPECT_THAT(text, HasSubstr("ServerInfo: in-survey link refused"));
  EXPECT_THAT(text, HasSubstr("ServerInfo: out-survey link refused"));
  // What is remembered is what was offered: nothing.
  EXPECT_EQ(mt::ReadFile(ServerInfo::kSurveyFile), "\n\n");
}

TEST_F(ServerInfoFetch, TheThreadFetchesAfterTheSelfCheckAndStopEndsItsWait) {
  Publish(R"(<info><ServerInfo status="OFFLINE"/></info>)");
  NewsUpdater u;
  CUpdaterTestSeam in(u);
  u.Start();
  // The thread is running but waits for the self-check, so no fetch has taken place yet.
  EXPECT_EQ(u.View().serverInfoState, ServerInfo::STATE_None);
  in.updaterChecked() = true;
  ASSERT_TRUE(in.serverInfo().WaitForFetches(1, 30000)) << log_.Messages();
  EXPECT_EQ(u.View().serverInfoState, ServerInfo::STATE_Fetched);
  EXPECT_EQ(u.View().serverStatus, "OFFLINE");
  const std::vector<mt::NginxRequest> requests = nginx_.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request, "GET /vq/api_getserverinfo.xml HTTP/1.1");
  // The dash means that the request carried no Range header: the document is fetched whole.
  EXPECT_EQ(requests[0].range, "-");

  // The thread now waits for its next minute; Stop cuts that short.
  u.Stop();
  EXPECT_TRUE(in.serverInfo().HasEnded());
  EXPECT_TRUE(u.AllThreadsEnded());
  // Still one: being woken by Stop must end the thread and not start another fetch.
  EXPECT_EQ(in.serverInfo().Fetches(), 1);
}

TEST_F(ServerInfoFetch, AFailedFetchIsStateOne) {
  Publish("<info><news>");
  NewsUpdater u;
  CUpdaterTestSeam in(u);
  // Set before Start() this time, so the thread has nothing to wait for before its first fetch.
  in.updaterChecked() = true;
  u.Start();
  ASSERT_TRUE(in.serverInfo().WaitForFetches(1, 30000));
  EXPECT_EQ(u.View().serverInfoState, ServerInfo::STATE_Failed);
  // No document has been read yet, so there is no earlier status to keep and it stays empty.
  EXPECT_EQ(u.View().serverStatus, "");
  u.Stop();
  EXPECT_TRUE(u.AllThreadsEnded());
}

TEST_F(ServerInfoFetch, TheFinalWaitOffersPlayOnceTheServersAreOnline) {
  // Upper case here and lower case in the first test: both count as online.
  Publish(R"(<info><ServerInfo status="ONLINE"/></info>)");
  NewsUpdater u(NewsUpdater::MODE_ReadyToPlay);
  u.Start();
  // Polls for up to 30 seconds, because the message depends on the server-info thread finishing
  // its fetch first.
  EXPECT_TRUE(mt::WaitUntil([&] { return u.View().message == "Press Play to launch game"; },
                            std::chrono::seconds(30)))
      << u.View().message;
  EXPECT_EQ(u.View().result, CUpdater::RES_Ok);
  u.Stop();
  EXPECT_TRUE(u.AllThreadsEnded());
}

namespace {
// While the survey file is being written, a reader of what the window shows
// must not wait: the open of the file stops until the test has read the news
// and the status from another thread.
std::atomic<ServerInfo*> gWatched{nullptr};
// The hook's finding, true when the reader got through while the file was being opened.
std::atomic<bool> gReadWhileWriting{false};
// Takes the place of open() in the file layer. Other paths, and calls while gWatched is null, go
// straight to the real open.
int OpenAndReadTheNews(const char* path, int flags, mode_t mode) {
  if (ServerInfo* info = gWatched.load(); info && std::string(path) == ServerInfo::kSurveyFile) {
    // Shared with the reader thread, so the promise is still there if the reader finishes after
    // this function has returned.
    auto read = std::make_shared<std::promise<void>>();
    std::future<void> done = read->get_future();
    std::thread window([info, read] {
      info->News();
      info->Status();
      read->set_value();
    });
    // The bound only keeps a test that fails from hanging.
    gReadWhileWriting = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!gReadWhileWriting) {
      // The reader waits for the lock this thread holds: let it in by
      // failing the write, so that the test ends.
      gWatched = nullptr;
      // Destroying a thread that is still joinable ends the process, and joining it here would
      // block on the very lock this thread holds. A detached helper does the join instead.
      std::thread([t = std::move(window)]() mutable { t.join(); }).detach();
      errno = EIO;
      return -1;
    }
    // The reader has already reported that it is done, so this join returns at once.
    window.join();
  }
  return ::open(path, flags, mode);
}
}  // namespace

TEST_F(ServerInfoFetch, TheSurveyFileIsWrittenWithoutHoldingWhatTheWindowReads) {
  NewsUpdater u;
  CUpdaterTestSeam in(u);
  Publish(R"(<info><news><n name="N"/></news><SurveyIn link="https://s.example/in"/></info>)");
  // Set just before the fetch and cleared right after it, since the pointer refers to a local
  // updater.
  gWatched = &in.serverInfo();
  r3dFSIO().open = OpenAndReadTheNews;
  // The result is kept for later, so that the real open is back in place before a failed ASSERT
  // can leave the test.
  const bool fetched = in.FetchServerInfo();
  r3dFSResetIO();
  gWatched = nullptr;
  ASSERT_TRUE(fetched);
  EXPECT_TRUE(gReadWhileWriting);
  EXPECT_EQ(in.serverInfo().SurveyInLink(), "https://s.example/in");
}

TEST_F(ServerInfoFetch, ASurveyFileThatIsNoRegularFileCountsAsEmpty) {
  // A FIFO would block an open for reading until someone writes into it.
  ASSERT_EQ(mkfifo(ServerInfo::kSurveyFile, 0644), 0);
  NewsUpdater u;
  CUpdaterTestSeam in(u);
  Publish(R"(<info><SurveyIn link="https://s.example/in"/><SurveyOut link="https://s.example/out"/></info>)");
  // Has to return at all, which it would not if the FIFO were opened for a blocking read.
  ASSERT_TRUE(in.FetchServerInfo());
  EXPECT_EQ(in.serverInfo().SurveyInLink(), "https://s.example/in");
  EXPECT_EQ(in.serverInfo().SurveyOutLink(), "https://s.example/out");
  // Replaced by the links now remembered.
  EXPECT_EQ(mt::ReadFile(ServerInfo::kSurveyFile), "https://s.example/in\nhttps://s.example/out\n");
}
