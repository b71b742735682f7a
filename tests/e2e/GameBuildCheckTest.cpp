// CheckForGameUpdate against a real nginx at the game build descriptor URL
// of the test build (https://localhost:8443/vq/data/vq.xml, reachable here
// because this suite runs in a network namespace of its own).
#include "BuildSettings.h"
#include "FaultServer.h"
#include "LogCapture.h"
#include "NginxServer.h"
#include "Updater.h"
#include "UpdaterTestSeam.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using ::testing::HasSubstr;

namespace {

// Replaces the updater's whole main sequence with the one step under test, so Start() runs
// CheckForGameUpdate on the updater's own main thread and nothing else follows it. The tests reach
// that protected step, and the state it leaves, through CUpdaterTestSeam.
class CheckingUpdater : public CUpdater {
 protected:
  void MainSequence() override { CUpdaterTestSeam(*this).CheckForGameUpdate(); }
};

// Each test gets its own nginx on the descriptor port and a log capture that lasts for the whole
// test, so lines logged by several updaters in one test add up in log_.
class GameBuildCheck : public ::testing::Test {
 protected:
  // The stop flag outlives a single updater, so it is cleared before each test. The URL check
  // guards the port and path written out in the tests: with another build setting the updater
  // would ask elsewhere.
  void SetUp() override {
    r3dResetStop();
    ASSERT_EQ(std::string(gGameBuildUrl), "https://localhost:8443/vq/data/vq.xml");
  }

  // Runs the step on the updater's main thread until it ends.
  void Run(CheckingUpdater& u) {
    u.Start();
    // Polls for up to 3000 * 10 ms = 30 s. Stop() comes only after the thread has ended by itself,
    // because a stop raised earlier could cut the check short.
    for (int i = 0; i < 3000 && !CUpdaterTestSeam(u).mainThread().HasEnded(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(CUpdaterTestSeam(u).mainThread().HasEnded());
    u.Stop();
  }

  static mt::NginxOptions OnDescriptorPort() {
    mt::NginxOptions options;
    options.httpsPort = 8443;
    return options;
  }

  mt::NginxServer nginx_{OnDescriptorPort()};
  mt::LogCapture log_;
};

}  // namespace

TEST_F(GameBuildCheck, PublishedBuildIsReadIntoNewBuild) {
  nginx_.Put("vq/data/vq.xml", R"(<p><d ver="1761024028" base="https://localhost:8443/vq/data/b7/VQ"/></p>)");
  CheckingUpdater u;
  // Preset so that the empty message expected below shows that the step cleared it.
  CUpdaterTestSeam(u).updMsg().Set("something before");
  Run(u);
  EXPECT_EQ(u.View().result, CUpdater::RES_Running) << u.View().error;
  EXPECT_EQ(CUpdaterTestSeam(u).newBuild().ver_, 1761024028u);
  EXPECT_EQ(CUpdaterTestSeam(u).newBuild().base_, "https://localhost:8443/vq/data/b7/VQ");
  EXPECT_EQ(CUpdaterTestSeam(u).newBuild().inc_, "");
  EXPECT_TRUE(u.View().message.empty());
  EXPECT_EQ(u.View().total, 0u);
  EXPECT_THAT(log_.Messages(), HasSubstr("Checking for game update\n"));
  EXPECT_THAT(log_.Messages(), HasSubstr("Checking for game update - finished\n"));
  // One whole GET, no retry.
  std::vector<mt::NginxRequest> requests = nginx_.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request, "GET /vq/data/vq.xml HTTP/1.1");
  EXPECT_EQ(requests[0].range, "-");
}

// Every case must end in RES_Failed with its own text. The texts tell apart a failed download, an
// unreadable document and a refused URL.
TEST_F(GameBuildCheck, FailuresEndTheUpdateWithTheirText) {
  struct Case {
    const char* name;
    const char* document;  // null: nothing published
    const char* text;
  };
  const char* insecure = "The update server published game data without a secure connection (not https)";
  // Longer than the descriptor limit only by the blanks before the end.
  const std::string padded =
      R"(<p><d ver="5" base="https://localhost:8443/b/VQ"/>)" + std::string(gMaxDescriptorSize, ' ') + "</p>";
  // The order matters: a published document stays on nginx_ until the next Put, so the case that
  // publishes nothing has to come first.
  for (const Case& c :
       {Case{"missing", nullptr, "Failed to get current game build"},
        Case{"error page", "<html><body>Bad Gateway</html>", "Failed to parse current game build"},
        Case{"no base", R"(<p><d ver="5"/></p>)", "Failed to parse current game build"},
        Case{"http base", R"(<p><d ver="5" base="http://localhost:8080/b/VQ"/></p>)", insecure},
        Case{"http inc",
             R"(<p><d ver="5" base="https://localhost:8443/b/VQ" inc="HTTP://localhost/i/VQ"/></p>)",
             insecure},
        Case{"no scheme", R"(<p><d ver="5" base="localhost/b/VQ"/></p>)", insecure},
        Case{"too long", padded.c_str(), "Failed to get current game build"}}) {
    SCOPED_TRACE(c.name);
    r3dResetStop();  // the previous case's Stop raised it
    if (c.document) nginx_.Put("vq/data/vq.xml", c.document);
    CheckingUpdater u;
    Run(u);
    EXPECT_EQ(u.View().result, CUpdater::RES_Failed);
    EXPECT_EQ(u.View().error, c.text);
    // Several documents carry ver="5", yet the version stays 0: a refused descriptor leaves
    // nothing in newBuild.
    EXPECT_EQ(CUpdaterTestSeam(u).newBuild().ver_, 0u);
    EXPECT_THAT(log_.Messages(), HasSubstr(std::string("FailUpdate: ") + c.text + "\n"));
  }
  EXPECT_THAT(log_.Messages(), HasSubstr("Game data URL refused, not https: http://localhost:8080/b/VQ\n"));
  // The scheme in capitals is logged just as the descriptor spelled it.
  EXPECT_THAT(log_.Messages(), HasSubstr("Game data URL refused, not https: HTTP://localhost/i/VQ\n"));
  EXPECT_THAT(log_.Messages(),
              HasSubstr("failed to get " + std::string(gGameBuildUrl) + ", answer larger than " +
                        std::to_string(gMaxDescriptorSize) + " bytes\n"));
}

// A descriptor that never ends fails at the limit like any failed download.
TEST(GameBuildCheckEndless, EndlessDescriptorFailsTheCheck) {
  // Made without the fixture, whose nginx would already hold port 8443; the stop flag therefore
  // has to be cleared here.
  r3dResetStop();
  mt::LogCapture log;
  mt::FaultServer server([](const mt::FaultRequest&) { return mt::FaultReply::Endless(200); },
                         mt::FaultServer::TLS, 8443);
  CheckingUpdater u;
  u.Start();
  for (int i = 0; i < 3000 && !CUpdaterTestSeam(u).mainThread().HasEnded(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(CUpdaterTestSeam(u).mainThread().HasEnded());
  u.Stop();
  EXPECT_EQ(u.View().result, CUpdater::RES_Failed);
  EXPECT_EQ(u.View().error, "Failed to get current game build");
  // The stream ends because the client gives up on it, as the server would go on sending.
  EXPECT_TRUE(server.WaitStreamsEnded(1));
  EXPECT_THAT(log.Messages(),
              HasSubstr("answer larger than " + std::to_string(gMaxDescriptorSize) + " bytes\n"));
}
