// A login as the login screen drives it, against the development account
// service behind the real nginx over TLS (and a fault server where the
// service cannot misbehave): every account status with its texts and boxes,
// the step the updater takes after it, the remembered user name and the
// password that is kept nowhere.
#include "AccountService.h"
#include "BuildSettings.h"
#include "FaultServer.h"
#include "HWInfo.h"
#include "LogCapture.h"
#include "NginxServer.h"
#include "TestSupport.h"
#include "Updater.h"
#include "UpdaterTestSeam.h"
#include "r3dPlatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

using ::testing::HasSubstr;

namespace {

// Drives the updater's login against live servers and checks the outcome in the snapshot from
// View(), the message boxes recorded in gBoxes, and the captured log. The fixture clears the stop
// state, points the settings at a temporary folder and installs RecordBox before the test body
// runs. A typical test adds an account through the service's tool, aims a TestUpdater at that
// service, then fills the fields, starts the login thread and joins it. gBoxes is shared between
// that thread and the test, so both go through its mutex, and its hold flag lets a test keep a
// login inside its box.
struct Box {
  std::string text, caption;
  unsigned flags;
};

// Message boxes as the window layer would get them; may hold the calling
// thread in the box until released.
struct Boxes {
  // Guards shown and hold. The one condition variable serves both directions: RecordBox announces
  // a new box with it, and a test announces the release.
  std::mutex m;
  std::condition_variable cv;
  std::vector<Box> shown;
  bool hold = false;
};
Boxes gBoxes;

// Runs on whichever thread shows the box. The box is recorded before the wait, so a test can
// already see it while the thread is held, and the texts are copied into strings that outlast the
// caller's pointers.
bool RecordBox(const char* text, const char* caption, unsigned flags, int* button) {
  std::unique_lock<std::mutex> lock(gBoxes.m);
  gBoxes.shown.push_back({text, caption, flags});
  gBoxes.cv.notify_all();
  // The wait gives up the mutex while it blocks, which lets Shown() and the releasing test take
  // it. With hold false the condition is true at once and nothing blocks.
  gBoxes.cv.wait(lock, [] { return !gBoxes.hold; });
  *button = R3D_IDOK;
  return true;
}

// Lets a test log in without calling Start(): Login works on the login thread alone, and the main
// thread comes into play only where a test starts it.
class TestUpdater : public CUpdater {
 public:
  // Types both fields as the login form does.
  void Fill(const std::string& name, const std::string& password) {
    const LoginFields fields = EditLoginFields();
    // snprintf cuts a longer text to the field size and still terminates it. The one size bounds
    // both fields.
    std::snprintf(fields.username, fields.size, "%s", name.c_str());
    std::snprintf(fields.passwd, fields.size, "%s", password.c_str());
  }
  // Runs one login to its end.
  void Login(const std::string& name, const std::string& password) {
    Fill(name, password);
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's own
    // checks still run afterwards.
    ASSERT_TRUE(StartLogin());
    // The bounded join turns a login that hangs into a test failure after five minutes.
    ASSERT_TRUE(CUpdaterTestSeam(*this).login().JoinUntil(std::chrono::steady_clock::now() +
                                                          std::chrono::minutes(5)));
  }

  // Read by MainSequence without a lock, so it has to be set before Start().
  std::function<void()> script;  // the main sequence, when set

 protected:
  void MainSequence() override {
    if (script)
      script();
    else
      CUpdater::MainSequence();
  }
};

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r3dResetStop();
    // Gives the test its own settings store, so a user name remembered by one test does not show
    // up in the next. The final 1 overwrites the value an earlier test left behind.
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    r3dSetMessageBoxPresenter(&RecordBox);
    {
      // gBoxes is global and outlives the fixture. A hold left over from another test would block
      // the first login that shows a box.
      std::lock_guard<std::mutex> lock(gBoxes.m);
      gBoxes.shown.clear();
      gBoxes.hold = false;
    }
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs with an
    // empty server_.
    ASSERT_TRUE(accounts_.Started());
    server_ = accounts_.Host();
  }
  void TearDown() override { r3dSetMessageBoxPresenter(nullptr); }

  // The server is set before the updater is handed out, so a test cannot start a login against
  // another host by forgetting it.
  std::unique_ptr<TestUpdater> NewUpdater() {
    auto u = std::make_unique<TestUpdater>();
    CUpdaterTestSeam(*u).loginHelper().SetServer(server_);
    return u;
  }

  mt::ProcResult Tool(std::vector<std::string> args, const std::string& input = "") {
    return accounts_.Tool(std::move(args), input);
  }
  // The password goes in on the tool's standard input, ended by a line break, and not as an
  // argument. An empty status list leaves the account as the tool created it, which is the state
  // the accepted logins use.
  void Add(const std::string& name, const std::string& password, std::vector<std::string> status) {
    ASSERT_EQ(Tool({"add", name}, password + "\n").exitCode, 0);
    if (status.empty()) return;
    // Puts the command and the name in front: {"201", "5"} for "frozen" becomes status frozen 201
    // 5.
    status.insert(status.begin(), {"status", name});
    ASSERT_EQ(Tool(status).exitCode, 0);
  }
  // Returns a copy made under the lock, so the caller can go through it while a login thread may
  // still add boxes.
  static std::vector<Box> Shown() {
    std::lock_guard<std::mutex> lock(gBoxes.m);
    return gBoxes.shown;
  }

  mt::TempDir dir_;
  mt::AccountService accounts_;
  std::string server_;
};

// Every row gets its own account and its own updater, so no answer code or session carries over
// from the row before. Rows with an empty box list also check that no box appears.
TEST_F(LoginTest, EveryAccountStatusGivesItsTextBoxAndStep) {
  using H = QXLoginHelper;
  // The %d stays in the expected text until the row has run, because the hours depend on the
  // minutes the service answers with.
  const std::string frozenText =
      "Your account has been temporarily frozen because of violation of the Terms of Service ( "
      "Paragraph 2 )\n\nYou will be able to continue to use the service in %d hours";
  struct Case {
    std::string name;
    std::vector<std::string> status;  // "" = as added
    std::string password;             // typed at the login
    int code;
    std::string message;
    std::vector<Box> boxes;
  };
  const std::vector<Case> cases = {
      {"ok", {}, "pw", H::ANS_Ok, "", {}},
      {"wrongpw", {}, "nope", H::ANS_BadPassword, "Invalid username or password", {}},
      {"active", {"70"}, "pw", H::ANS_GameActive, "Game session active, try later", {}},
      // Frozen for 5 hours: the minutes left, shown as minutes / 60 + 1.
      {"frozen",
       {"201", "5"},
       "pw",
       H::ANS_Frozen,
       "Your account has been temporarily frozen",
       {{frozenText, "Login", R3D_MB_ICONWARNING}}},
      {"attempts",
       {"210"},
       "pw",
       H::ANS_TooManyAttempts,
       "Too many failed attempts",
       {{"Too many failed login attempts, your IP has been blocked for one hour", "Login",
         R3D_MB_ICONWARNING}}},
      {"banned",
       {"200"},
       "pw",
       H::ANS_Banned,
       "Your account has been permanently banned",
       {{"Banned: This account has been investigated and permanently closed for violations of the "
         "Terms of Use",
         "Login", R3D_MB_ICONERROR}}},
      {"odd",
       {"150"},
       "pw",
       H::ANS_UnknownStatus,
       "Unknown status",
       {{std::string("Unknown account status, please contact ") + gSupportEmail, "Login",
         R3D_MB_ICONWARNING}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Add(c.name, "pw", c.status);
    {
      std::lock_guard<std::mutex> lock(gBoxes.m);
      // SetUp runs once for the whole table, so the boxes of the previous row have to go here.
      gBoxes.shown.clear();
    }
    auto u = NewUpdater();
    CUpdaterTestSeam in(*u);
    // The main sequence is not started in this test, so the login state is set by hand. An
    // accepted login must move it on to STATUS_Updating; a refused one must leave it on the login
    // screen.
    in.status() = CUpdater::STATUS_Login;
    u->Login(c.name, c.password);
    const CUpdater::Snapshot v = u->View();
    EXPECT_EQ(v.loginAnswerCode, c.code);
    EXPECT_STREQ(v.loginMessage, c.message.c_str());
    EXPECT_EQ(v.message, "");
    EXPECT_EQ(v.status, c.code == H::ANS_Ok ? CUpdater::STATUS_Updating : CUpdater::STATUS_Login);
    // No refusal is a final result, not even a ban: the updater keeps running and the player can
    // try another account.
    EXPECT_EQ(v.result, CUpdater::RES_Running);
    const std::vector<Box> shown = Shown();
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(shown.size(), c.boxes.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      std::string text = c.boxes[i].text;
      if (c.code == H::ANS_Frozen) {
        // The service tells the minutes left of the 5 hours.
        const int minutes = in.loginHelper().SessionID;
        // Time passes between freezing the account and logging in, so the count is checked as a
        // range: more than 240 and at most 300 minutes.
        EXPECT_GT(minutes, 4 * 60);
        EXPECT_LE(minutes, 5 * 60);
        // With 299 minutes left, 299 / 60 + 1 gives 5 hours; with exactly 300 it gives 6.
        text.replace(text.find("%d"), 2, std::to_string(minutes / 60 + 1));
      }
      EXPECT_EQ(shown[i].text, text);
      EXPECT_EQ(shown[i].caption, c.boxes[i].caption);
      EXPECT_EQ(shown[i].flags, c.boxes[i].flags);
    }
    if (c.code == H::ANS_Ok) {
      EXPECT_GT(in.loginHelper().CustomerID, 0);
      EXPECT_GT(in.loginHelper().SessionID, 0);
    }
  }
}

// The script does nothing but wait for the login, so returned turns true only when that wait has
// ended.
TEST_F(LoginTest, AcceptedLoginEndsTheMainSequencesWait) {
  Add("grace", "pw", {});
  auto u = NewUpdater();
  CUpdaterTestSeam in(*u);
  // Written on the main thread and read on the test thread, hence atomic.
  std::atomic<bool> returned{false};
  // The lambda holds references to in and returned, so the main thread must end before these
  // locals go; the join further down waits for that.
  u->script = [&] {
    in.WaitForLogin();
    returned = true;
  };
  u->Start();
  while (u->View().status != CUpdater::STATUS_Login) u->WaitForStateChange(1000);
  // Reaching the login screen must not end the wait by itself. Only the accepted login may.
  EXPECT_FALSE(returned);
  u->Login("grace", "pw");
  ASSERT_TRUE(in.mainThread().JoinUntil(std::chrono::steady_clock::now() + std::chrono::minutes(5)));
  EXPECT_TRUE(returned);
  EXPECT_EQ(u->View().status, CUpdater::STATUS_Updating);
  EXPECT_EQ(u->View().result, CUpdater::RES_Running);
  EXPECT_GT(in.loginHelper().CustomerID, 0);
  u->Stop();
}

TEST_F(LoginTest, TheHardwareReportFollowsAnAcceptedLoginOnce) {
  Add("heidi", "pw", {});
  mt::LogCapture log;
  // 0x1234 is 4660 in decimal, the form in which the service lists it as r00 below.
  gHWInfo.hardwareId = 0x1234;
  std::strcpy(gHWInfo.osVersion, "6.1.0");
  auto u = NewUpdater();
  CUpdaterTestSeam in(*u);
  // Past the login without a session (the windowed run without its login
  // screen): nothing to send the report with.
  in.StartHardwareReport();
  // Waits up to a minute for a report to finish, so that the log is not read too early.
  WaitForHWReport(60000);
  EXPECT_EQ(log.Messages().find("QX_API"), std::string::npos) << log.Messages();

  u->Login("heidi", "pw");
  ASSERT_EQ(in.loginHelper().loginAnswerCode, QXLoginHelper::ANS_Ok);
  in.StartHardwareReport();
  WaitForHWReport(60000);
  const std::string reports = Tool({"reports"}).out;
  // The space after the number keeps customer 12 from matching a line for customer 123.
  EXPECT_NE(reports.find("customer " + std::to_string(in.loginHelper().CustomerID) + " "), std::string::npos)
      << reports;
  EXPECT_NE(reports.find("  r00=4660\n"), std::string::npos) << reports;

  // Recorded: not due again for 48 hours.
  r3dSettingsStore store;
  uint64_t when = 0;
  ASSERT_TRUE(store.Load(gUserFolder) && store.GetU64("UpdaterTime1", &when));
  // The recorded time plus 47 hours is still inside the 48, so no new report may be due.
  EXPECT_FALSE(IsHWReportDue(static_cast<int64_t>(when) + 47 * 3600));
}

// Uses a QXLoginHelper directly, without an updater. The ticket is linked as hex text in mixed
// case, 0aFF10, and must match the bytes 0A FF 10.
TEST_F(LoginTest, SteamTicketFindsOnlyItsLinkedAccount) {
  Add("heidi", "pw", {});
  ASSERT_EQ(Tool({"steam", "heidi", "0aFF10"}).exitCode, 0);
  const unsigned char linked[] = {0x0A, 0xFF, 0x10};
  // Differs from the linked ticket in its last byte only. The Steam id stays the same in both
  // calls, so the refusal can come only from the ticket.
  const unsigned char other[] = {0x0A, 0xFF, 0x11};
  QXLoginHelper h;
  h.SetServer(server_);
  EXPECT_TRUE(h.CheckSteamLogin(76561197960287930ull, linked, sizeof(linked)));
  EXPECT_GT(h.CustomerID, 0);
  EXPECT_EQ(h.AccountStatus, 100);
  EXPECT_FALSE(h.CheckSteamLogin(76561197960287930ull, other, sizeof(other)));
  // The failed check has to clear the id that the successful one stored in the same helper.
  EXPECT_EQ(h.CustomerID, 0);

  mt::LogCapture log;
  // Nothing is expected to listen on port 1, so the request gets no answer and the client's code 8
  // ends up in the log line.
  h.SetServer("localhost:1");
  EXPECT_FALSE(h.CheckSteamLogin(1, linked, sizeof(linked)));
  EXPECT_THAT(log.Messages(), HasSubstr("CheckSteamLogin: failed 8\n"));
}

TEST_F(LoginTest, FrozenHoursRoundUpAndANegativeCountIsClamped) {
  struct Case {
    int minutes;
    const char* hours;
  };
  // The text shows minutes / 60 + 1, so 0 and 59 give 1 hour and 60 gives 2. The last row is the
  // smallest int, written as a subtraction because 2147483648 does not fit an int; without the
  // clamp it would show -35791393 hours.
  const Case cases[] = {{0, "in 1 hours"},
                        {59, "in 1 hours"},
                        {60, "in 2 hours"},
                        {-1, "in 1 hours"},
                        {-2147483647 - 1, "in 1 hours"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    {
      std::lock_guard<std::mutex> lock(gBoxes.m);
      gBoxes.shown.clear();
    }
    TestUpdater u;
    CUpdaterTestSeam in(u);
    // Feeds an answer straight into the parser, so no request is made. In "5 60 201" the 5 is the
    // customer, the 60 is the minutes left and 201 is the frozen status.
    in.loginHelper().ParseLoginAnswer(("5 " + std::to_string(c.minutes) + " 201").c_str());
    in.ApplyLoginAnswer();
    const std::vector<Box> shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_THAT(shown[0].text, HasSubstr(c.hours));
    // Compares the end of the text as well, so that nothing may follow the hours.
    EXPECT_EQ(shown[0].text.substr(shown[0].text.size() - std::strlen(c.hours)), c.hours);
  }
}

TEST_F(LoginTest, RememberedNameAndNoPasswordAnywhereAfterAFailedLogin) {
  Add("carol", "s3cret-Pass", {});
  {
    // The block ends the first updater before the settings file is read and before the next
    // updater opens the same store.
    mt::LogCapture log;
    auto u = NewUpdater();
    CUpdaterTestSeam in(*u);
    EXPECT_STREQ(in.loginHelper().username, "");
    u->Login("carol", "wrong-Pass");
    EXPECT_EQ(u->View().loginAnswerCode, QXLoginHelper::ANS_BadPassword);
    // The password is gone from memory once the request is over.
    for (char c : in.loginHelper().passwd) ASSERT_EQ(c, 0);
    EXPECT_EQ(log.Messages().find("wrong-Pass"), std::string::npos) << log.Messages();
  }
  const std::string file = mt::ReadFile(dir_ / "config/Quillon/Vendrel/registry");
  EXPECT_THAT(file, HasSubstr("carol"));
  EXPECT_EQ(file.find("wrong-Pass"), std::string::npos);

  // The next run shows the name; a retry logs in.
  auto next = NewUpdater();
  CUpdaterTestSeam in(*next);
  // Nobody has filled the fields of this updater, so the name can only come from the store. It was
  // saved although the login failed.
  EXPECT_STREQ(in.loginHelper().username, "carol");
  in.status() = CUpdater::STATUS_Login;
  next->Login("carol", "s3cret-Pass");
  EXPECT_EQ(next->View().status, CUpdater::STATUS_Updating);
}

TEST_F(LoginTest, UnwritableStoreStillLogsIn) {
  Add("dave", "pw", {});
  // A file where the store's folder would go: nothing can be saved.
  mt::WriteFile(dir_ / "config", "not a folder");
  // XDG_CONFIG_HOME names the very path that is now a file, and it is blocked before the updater
  // exists, so no settings access can succeed earlier.
  auto u = NewUpdater();
  CUpdaterTestSeam(*u).status() = CUpdater::STATUS_Login;
  u->Login("dave", "pw");
  EXPECT_EQ(u->View().loginAnswerCode, QXLoginHelper::ANS_Ok);
  EXPECT_EQ(u->View().status, CUpdater::STATUS_Updating);
}

TEST_F(LoginTest, TransportFailureAndBadAnswerLetThePlayerRetry) {
  struct Case {
    int status;
    std::string body;
    std::string log;
  };
  // The first row fails at the HTTP level, which the client reports as code 8. The other two are
  // framed as successes by QX_0 but do not hold the three numbers a login needs: "QX_012 34"
  // leaves just 12 and 34.
  const Case cases[] = {
      {500, "", "Login FAILED, code: 8\n"},
      {200, "QX_0only two", "Login: bad answer\n"},
      {200, "QX_012 34", "Login: bad answer\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    mt::FaultServer server([&](const mt::FaultRequest&) { return mt::FaultReply::Status(c.status, c.body); },
                           mt::FaultServer::TLS);
    mt::LogCapture log;
    TestUpdater u;
    CUpdaterTestSeam in(u);
    in.status() = CUpdater::STATUS_Login;
    in.loginHelper().SetServer("localhost:" + std::to_string(server.Port()));
    u.Login("erin", "pw");
    const CUpdater::Snapshot v = u.View();
    EXPECT_EQ(v.loginAnswerCode, QXLoginHelper::ANS_Failed);
    EXPECT_STREQ(v.loginMessage, "Login failed, please try again later");
    EXPECT_EQ(v.status, CUpdater::STATUS_Login);
    EXPECT_EQ(v.result, CUpdater::RES_Running);
    // A failed request is told through the login message alone; a box is not shown for it.
    EXPECT_TRUE(Shown().empty());
    EXPECT_THAT(log.Messages(), HasSubstr(c.log));
    // The screen is editable again and a new login starts.
    u.Login("erin", "pw");
    EXPECT_EQ(u.View().loginAnswerCode, QXLoginHelper::ANS_Failed);
  }
}

// An answer sent just above the speed floor would hold the login for as
// long as the answer's size limit allows; the request's time limit ends it
// as a failed login, and the player may try again.
TEST_F(LoginTest, ATrickledAnswerEndsAtTheTimeLimitAsAFailedLogin) {
  mt::FaultServer server(
      [](const mt::FaultRequest&) {
        // A tenth above the floor keeps the low-speed rule from ending the request first.
        // Multiplying before dividing keeps the tenth from being lost in the integer arithmetic.
        return mt::FaultReply::Trickle(200, "Content-Length: 1000000\r\n", gHttpLowSpeedLimit * 11 / 10);
      },
      mt::FaultServer::TLS);
  mt::LogCapture log;
  TestUpdater u;
  CUpdaterTestSeam in(u);
  in.status() = CUpdater::STATUS_Login;
  in.loginHelper().SetServer("localhost:" + std::to_string(server.Port()));
  u.Login("erin", "pw");  // its join is the hang guard
  const CUpdater::Snapshot v = u.View();
  EXPECT_EQ(v.loginAnswerCode, QXLoginHelper::ANS_Failed);
  EXPECT_STREQ(v.loginMessage, "Login failed, please try again later");
  EXPECT_EQ(v.status, CUpdater::STATUS_Login);
  EXPECT_EQ(v.result, CUpdater::RES_Running);
  EXPECT_TRUE(Shown().empty());
  // Both lines are searched for as one text, which also checks that the cause follows the timeout
  // line directly.
  EXPECT_THAT(log.Messages(),
              HasSubstr("QX_API: http timeout\nQX_API: no whole answer within the request's time limit of " +
                        std::to_string(gHttpRequestTimeLimit) + " s\n"));
  EXPECT_THAT(log.Messages(), HasSubstr("Login FAILED, code: 8\n"));
  // One login sends one request: the client must not repeat it on its own after the timeout.
  EXPECT_EQ(server.Received().size(), 1u);
}

TEST_F(LoginTest, NoSecondLoginThreadWhileTheFirstIsInItsBox) {
  Add("frank", "pw", {"210"});
  {
    // Set before the login starts, as otherwise the thread could pass through its box before the
    // test looks.
    std::lock_guard<std::mutex> lock(gBoxes.m);
    gBoxes.hold = true;
  }
  auto u = NewUpdater();
  EXPECT_FALSE(u->View().loginRunning);
  u->Fill("frank", "pw");
  ASSERT_TRUE(u->StartLogin());
  {
    // Returns as soon as RecordBox has stored the box. From then on the login thread stands in its
    // own wait until hold is cleared.
    std::unique_lock<std::mutex> lock(gBoxes.m);
    gBoxes.cv.wait(lock, [] { return !gBoxes.shown.empty(); });
  }
  EXPECT_EQ(u->View().loginAnswerCode, QXLoginHelper::ANS_TooManyAttempts);
  // The answer is in, yet the thread sits in its box: the console waits for
  // it before it reports the failure.
  EXPECT_TRUE(u->View().loginRunning);
  u->Fill("frank", "pw");
  EXPECT_FALSE(u->StartLogin());
  // The refused start must leave the answer of the running login as it was.
  EXPECT_EQ(u->View().loginAnswerCode, QXLoginHelper::ANS_TooManyAttempts);
  {
    std::lock_guard<std::mutex> lock(gBoxes.m);
    gBoxes.hold = false;
  }
  // Clearing hold is not enough: the login thread sleeps on the condition variable and looks at
  // the flag again when it is woken.
  gBoxes.cv.notify_all();
  ASSERT_TRUE(
      CUpdaterTestSeam(*u).login().JoinUntil(std::chrono::steady_clock::now() + std::chrono::minutes(5)));
  EXPECT_FALSE(u->View().loginRunning);
  u->Login("frank", "pw");
  // One box comes from the first login and one from the last. The refused start in between added
  // none.
  EXPECT_EQ(Shown().size(), 2u);
}

}  // namespace
