// The login form and the main screen on the headless window, over an updater
// whose state the tests set: focus and keys, the busy form, the login
// message, Play and its outcomes, server status, news, links and survey.
#include "BuildSettings.h"
#include "Dialog.h"
#include "FrameLoop.h"
#include "ScreenTestEnv.h"
#include "Screens.h"
#include "UpdaterTestSeam.h"
#include "r3dPlatform.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Box {
  std::string text, caption;
};
std::vector<Box> gBoxes;

class Screens : public st::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // The per-user store and survey.info of this test only.
    setenv("XDG_CONFIG_HOME", (tmp_ / "config").c_str(), 1);
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
    gBoxes.clear();
    r3dSetMessageBoxPresenter([](const char* text, const char* caption, unsigned, int* button) {
      gBoxes.push_back({text, caption});
      *button = R3D_IDOK;
      return true;
    });
    gQuitRequested = false;
    DismissAllDialogs();
    u_ = std::make_unique<CUpdater>();
    // Nothing answers here: a login fails at once.
    in().loginHelper().SetServer("127.0.0.1:1");
  }
  void TearDown() override {
    DismissAllDialogs();
    if (in().login().IsStarted())
      in().login().JoinUntil(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    r3dSetMessageBoxPresenter(nullptr);
    ScreenTest::TearDown();
  }

  // One frame of the login form.
  rt::Frame Login() {
    r3dBeginFrame();
    const CUpdater::Snapshot view = u_->View();
    DrawBackground(CUpdater::STATUS_Login);
    DrawLoginScreen(ui_, *u_, view);
    const rt::Frame f = rt::Read();
    gMouseClicked = 0;
    return f;
  }
  // One frame of the main screen with its parts.
  rt::Frame Main() {
    r3dBeginFrame();
    const CUpdater::Snapshot view = u_->View();
    DrawBackground(CUpdater::STATUS_Updating);
    DrawMainScreen(ui_, *u_, view);
    DrawServerStatus(ui_, view);
    DrawNewsPanel(ui_, view);
    const rt::Frame f = rt::Read();
    gMouseClicked = 0;
    return f;
  }
  // Answers the open dialog with a key (KEY_Enter, KEY_Escape) in a frame
  // of its own.
  static void AnswerDialog(int key) {
    ASSERT_NE(OpenDialog(), nullptr);
    gCharQueue.Reset();
    gCharQueue.Push(key);
    r3dBeginFrame();
    DrawOpenDialog();
  }
  void Click(int x, int y) {
    gMouseX = x;
    gMouseY = y;
    gMouseClicked = 1;
  }
  const char* User() { return in().loginHelper().username; }
  const char* Password() { return in().loginHelper().passwd; }
  void WaitLoginEnded() {
    ASSERT_TRUE(mt::WaitUntil([&] { return u_->View().loginAnswerCode != QXLoginHelper::ANS_Processing; },
                              std::chrono::seconds(60)));
    in().login().JoinUntil(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  }
  void Online() {
    in().result() = CUpdater::RES_Ok;
    in().serverInfo().SetStatus("online");
    in().serverInfo().SetState(ServerInfo::STATE_Fetched);
  }

  // The state the tests set for the screens to draw.
  CUpdaterTestSeam in() { return CUpdaterTestSeam(*u_); }

  std::unique_ptr<CUpdater> u_;
};

TEST_F(Screens, ARememberedUserNamePutsTheFocusOnThePassword) {
  std::strcpy(in().loginHelper().username, "demo");
  Type("pw");
  Login();
  Login();
  EXPECT_EQ(ui_.loginFocus, 1);
  EXPECT_STREQ(User(), "demo");
  EXPECT_STREQ(Password(), "pw");

  // Chosen once: a later frame with an empty name keeps it.
  in().loginHelper().username[0] = '\0';
  Login();
  EXPECT_EQ(ui_.loginFocus, 1);
}

TEST_F(Screens, AnEmptyFormTakesNoLoginAndEnterDoesNotMoveTheFocus) {
  const rt::Frame away = Login();
  EXPECT_EQ(ui_.loginFocus, 0);
  gMouseX = 390;
  gMouseY = 505;  // over the Login button
  const rt::Frame over = Login();
  EXPECT_EQ(away.px, over.px);
  Click(390, 505);
  gCharQueue.Push(13);
  Login();
  EXPECT_EQ(ui_.loginFocus, 0);
  EXPECT_EQ(u_->View().loginAnswerCode, QXLoginHelper::ANS_Unactive);

  // With both fields filled the button lights up.
  std::strcpy(in().loginHelper().username, "demo");
  std::strcpy(in().loginHelper().passwd, "pw");
  gMouseX = 390;
  gMouseY = 505;
  EXPECT_NE(Login().px, away.px);
}

TEST_F(Screens, TabAndEnterMoveTheFocusAndEnterStartsTheLoginBehindABusyForm) {
  Type("demo\r");
  for (int i = 0; i < 5; ++i) Login();
  EXPECT_STREQ(User(), "demo");
  EXPECT_EQ(ui_.loginFocus, 1);
  Type("\t\tpw");  // Tab back to the name and forth again
  Login();
  EXPECT_EQ(ui_.loginFocus, 0);
  Login();
  EXPECT_EQ(ui_.loginFocus, 1);
  Login();
  Login();
  EXPECT_STREQ(Password(), "pw");

  const rt::Frame form = Login();
  gCharQueue.Push(13);
  Login();
  EXPECT_NE(u_->View().loginAnswerCode, QXLoginHelper::ANS_Unactive);
  EXPECT_TRUE(in().login().IsStarted());
  WaitLoginEnded();

  // The busy form (held here after the login thread ended): both fields on
  // dark boxes, the name sent and a star per character, no input taken.
  in().loginHelper().loginAnswerCode = QXLoginHelper::ANS_Ok;
  Type("x");
  const rt::Frame busy = Login();
  EXPECT_EQ(gCharQueue.Size(), 1u);
  auto lum = [](uint32_t c) { return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF); };
  for (auto [x, y] : {std::pair{180, 356}, std::pair{606, 382}, std::pair{180, 416}, std::pair{606, 442}})
    EXPECT_LT(lum(busy.At(x, y)), lum(form.At(x, y))) << x << "," << y;
  // No login button, link or caret: nothing outside the two boxes changes
  // but the darkening.
  EXPECT_EQ(st::CountColour(busy, 480, 440, 200, 25, 0x8A4A4A), 0);
  // The texts in black: "demo", and two stars 4 pixels lower. The darkened
  // fields themselves stay far lighter than text.
  auto dark = [&](int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) n += lum(busy.At(x, y)) < 90;
    return n;
  };
  EXPECT_GT(dark(188, 357, 60, 18), 0);
  EXPECT_GT(dark(188, 421, 30, 16), 0);
  EXPECT_EQ(dark(230, 421, 300, 16), 0);  // no more than the two
}

TEST_F(Screens, AFailedLoginShowsItsLineAndTheFormTakesARetry) {
  std::strcpy(in().loginHelper().username, "demo");
  Type("wrong\r");
  for (int i = 0; i < 7 && u_->View().loginAnswerCode == QXLoginHelper::ANS_Unactive; ++i) Login();
  WaitLoginEnded();
  const CUpdater::Snapshot view = u_->View();
  ASSERT_NE(std::string(view.loginMessage), "");
  const rt::Frame failed = Login();
  EXPECT_GT(st::CountColour(failed, 230, 290, 332, 26, 0xFF1A1A), 0);
  EXPECT_EQ(
      st::CountColour(failed, 0, 0, 785, 289, 0xFF1A1A) + st::CountColour(failed, 0, 316, 785, 334, 0xFF1A1A),
      0);

  // The password went with the request; typed again, Enter logs in again.
  EXPECT_STREQ(Password(), "");
  Type("again\r");
  for (int i = 0; i < 7 && u_->View().loginAnswerCode != QXLoginHelper::ANS_Processing; ++i) Login();
  EXPECT_EQ(u_->View().loginAnswerCode == QXLoginHelper::ANS_Processing || in().login().IsStarted(), true);
  WaitLoginEnded();
}

TEST_F(Screens, AClickIntoTheOtherFieldMovesTheFocusAndDropsWhatWaits) {
  std::strcpy(in().loginHelper().username, "demo");
  Login();
  ASSERT_EQ(ui_.loginFocus, 1);
  Type("abc");
  Click(181, 357);  // the corner of the name field
  Login();
  EXPECT_EQ(ui_.loginFocus, 0);
  EXPECT_STREQ(User(), "demo");
  EXPECT_STREQ(Password(), "");
  EXPECT_TRUE(gCharQueue.Empty());
  Type("x");
  Click(605, 441);  // the far corner of the password field
  Login();
  EXPECT_EQ(ui_.loginFocus, 1);
  EXPECT_STREQ(User(), "demo");
}

TEST_F(Screens, ForgotPasswordOnlyTellsItIsNotThereYetAndReadsWhenLit) {
  float w = 0, h = 0;
  gFontLink->GetTextExtent("Forgot Password ?", &w, &h);
  // The card behind the link, before anything is drawn over it.
  r3dBeginFrame();
  DrawBackground(CUpdater::STATUS_Login);
  const rt::Frame card = rt::Read();

  gMouseX = 492 + 2;
  gMouseY = 445 + 2;
  const rt::Frame lit = Login();
  // The lit link's colour against the card's, by the usual contrast ratio
  // of relative luminances: at least 4.5:1 under every part of the text.
  auto channel = [](uint32_t v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  auto luminance = [&](uint32_t rgb) {
    return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) +
           0.0722 * channel(rgb & 0xFF);
  };
  // The underline's pixels are the colour itself.
  const uint32_t hover = lit.At(495, 445 + static_cast<int>(h));
  ASSERT_NE(hover, card.At(495, 445 + static_cast<int>(h)));
  for (int x = 492; x < 492 + static_cast<int>(w); x += 4) {
    const double a = luminance(hover), b = luminance(card.At(x, 445 + static_cast<int>(h)));
    EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5) << std::hex << hover << " at " << x;
  }

  Click(492 + 2, 445 + 2);
  Login();
  const std::shared_ptr<Dialog> box = OpenDialog();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Content().text, "Not implemented on server yet.");
  EXPECT_EQ(box->Content().caption, "Forgot Password ?");
  AnswerDialog(KEY_Enter);
  EXPECT_EQ(OpenDialog(), nullptr);
  EXPECT_FALSE(gQuitRequested);
}

TEST_F(Screens, ServerStatusTextsAndColours) {
  struct Case {
    const char* name;
    ServerInfo::EState state;
    const char* status;
    std::vector<uint32_t> colours;  // each drawn somewhere on the line
  } cases[] = {
      {"before any fetch", ServerInfo::STATE_None, "", {0xD6D6D6}},
      {"failed fetch", ServerInfo::STATE_Failed, "ONLINE", {0xFF1F1F}},
      {"no status", ServerInfo::STATE_Fetched, "", {0xFF1F1F}},
      {"online", ServerInfo::STATE_Fetched, "online", {0x99D0ED, 0x1FFF39}},
      {"offline", ServerInfo::STATE_Fetched, "Offline", {0x99D0ED, 0xFF1F1F}},
      {"other", ServerInfo::STATE_Fetched, "maintenance 50%", {0x99D0ED, 0xFF7F27}},
  };
  const uint32_t all[] = {0xD6D6D6, 0xFF1F1F, 0x99D0ED, 0x1FFF39, 0xFF7F27};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CUpdater::Snapshot view;
    view.serverInfoState = c.state;
    view.serverStatus = c.status;
    rt::Clear(0x000000);
    DrawServerStatus(ui_, view);
    const rt::Frame f = rt::Read();
    for (uint32_t colour : all) {
      const bool wanted = std::find(c.colours.begin(), c.colours.end(), colour) != c.colours.end();
      EXPECT_EQ(st::CountColour(f, 590, 588, 195, 24, colour) > 0, wanted) << std::hex << colour;
    }
    const rt::Ink ink = rt::FindInk(f, 0x000000);
    EXPECT_GE(ink.left, 400);
    EXPECT_GE(ink.top, 591);
    // The value never runs into its label nor out of the window, whatever
    // the face's widths.
    if (c.colours.size() == 2) {
      int labelRight = -1, valueLeft = 1 << 30;
      for (int y = 588; y < 612; ++y)
        for (int x = 0; x < 785; ++x) {
          if (f.At(x, y) == 0x99D0ED) labelRight = std::max(labelRight, x);
          if (f.At(x, y) == (c.colours[1] & 0xFFFFFF)) valueLeft = std::min(valueLeft, x);
        }
      EXPECT_LT(labelRight, valueLeft);
      EXPECT_LT(ink.right, 780);
    }
  }
}

TEST_F(Screens, PlayIsOfferedOnlyWhenTheUpdateIsDoneAndTheServersAreOnline) {
  // The button as offered, unhovered.
  Online();
  in().serverInfo().SetStatus("ONLINE");
  r3dBeginFrame();
  DrawBackground(CUpdater::STATUS_Updating);
  DrawMainScreen(ui_, *u_, u_->View());
  const rt::Frame lit = rt::Read();
  r3dBeginFrame();
  DrawBackground(CUpdater::STATUS_Updating);
  const rt::Frame background = rt::Read();
  auto slotSum = [](const rt::Frame& f) {
    long sum = 0;
    for (int y = 484; y < 611; ++y)
      for (int x = 489; x < 765; ++x)
        sum += ((f.At(x, y) >> 16) & 0xFF) + ((f.At(x, y) >> 8) & 0xFF) + (f.At(x, y) & 0xFF);
    return sum;
  };
  // Offered: the button as it is. Not offered: it stands greyed in its slot
  // (neither the empty slot nor the lit button) and a click starts nothing.
  auto playDrawn = [&](const rt::Frame& f) {
    if (f.px == lit.px) return true;
    EXPECT_NE(f.px, background.px) << "the slot is not left empty";
    EXPECT_LT(slotSum(f), slotSum(lit));
    return false;
  };
  struct Case {
    CUpdater::EResult result;
    const char* status;
    bool offered;
  } cases[] = {{CUpdater::RES_Ok, "ONLINE", true},
               {CUpdater::RES_Ok, "oNlInE", true},
               {CUpdater::RES_Running, "ONLINE", false},
               {CUpdater::RES_Ok, "OFFLINE", false},
               {CUpdater::RES_Ok, "maintenance 50%", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    in().result() = c.result;
    in().serverInfo().SetStatus(c.status);
    in().serverInfo().SetState(ServerInfo::STATE_Fetched);
    r3dBeginFrame();
    DrawBackground(CUpdater::STATUS_Updating);
    DrawMainScreen(ui_, *u_, u_->View());
    EXPECT_EQ(playDrawn(rt::Read()), c.offered);
    if (!c.offered) {
      Click(628, 551);
      Main();
      EXPECT_EQ(u_->View().playCheck, CUpdater::PLAY_Idle);
    }
  }
}

TEST_F(Screens, ThePlayCheckDecidesBetweenTheGameAndTheEndOfTheRun) {
  Online();
  // While the check runs the button stays lit and a click starts nothing.
  in().playCheck() = CUpdater::PLAY_Checking;
  Click(628, 551);
  Main();
  EXPECT_FALSE(ui_.playRequested || gQuitRequested);
  EXPECT_TRUE(gBoxes.empty());

  in().playCheck() = CUpdater::PLAY_Current;
  Main();
  EXPECT_TRUE(ui_.playRequested);
  EXPECT_FALSE(gQuitRequested);
  EXPECT_TRUE(gBoxes.empty());

  ui_.playRequested = false;
  in().playCheck() = CUpdater::PLAY_NewBuild;
  Main();
  Main();  // one box, however many frames follow it
  const std::shared_ptr<Dialog> box = OpenDialog();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Content().caption, "Update required");
  EXPECT_EQ(box->Content().text, "There is new build available, please log in again");
  ASSERT_EQ(box->Content().buttons.size(), 2u);
  EXPECT_EQ(box->Content().buttons[0].label, "Update");
  EXPECT_EQ(box->Content().buttons[1].label, "Quit");
  EXPECT_FALSE(ui_.playRequested || gQuitRequested);
  EXPECT_TRUE(gBoxes.empty());

  // Quit (Escape) ends the run as it always did, without the game.
  AnswerDialog(KEY_Escape);
  Main();
  EXPECT_FALSE(ui_.playRequested);
  EXPECT_TRUE(gQuitRequested);
  EXPECT_EQ(u_->View().result, CUpdater::RES_Ok);
}

TEST_F(Screens, UpdateAfterUpdateRequiredTakesTheRunBackToTheUpdate) {
  Online();
  in().playCheck() = CUpdater::PLAY_NewBuild;
  Main();
  AnswerDialog(KEY_Enter);  // Update
  Main();
  EXPECT_FALSE(gQuitRequested || ui_.playRequested);
  EXPECT_EQ(OpenDialog(), nullptr);
  // Play is no longer offered: the main sequence owns the run again, and a
  // later check's outcome is told afresh.
  EXPECT_EQ(u_->View().result, CUpdater::RES_Running);
  EXPECT_EQ(u_->View().playCheck, CUpdater::PLAY_Idle);
  EXPECT_FALSE(ui_.playOutcomeHandled);
}

TEST_F(Screens, AFailedPlayCheckShowsItsErrorAloneAndEndsTheRun) {
  Online();
  in().updErr().Set("Failed to get current game build");
  in().playCheck() = CUpdater::PLAY_CheckFailed;
  Main();
  const std::shared_ptr<Dialog> box = OpenDialog();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Content().caption, "Error");
  EXPECT_EQ(box->Content().text, "Failed to get current game build");
  EXPECT_FALSE(gQuitRequested);
  AnswerDialog(KEY_Enter);
  Main();
  EXPECT_FALSE(ui_.playRequested);
  EXPECT_TRUE(gQuitRequested);
}

// A port on loopback that takes connections into its backlog and never
// answers: a service that hangs.
class HungService {
 public:
  HungService() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      ADD_FAILURE() << "no listening socket";
    port_ = ntohs(a.sin_port);
  }
  ~HungService() { close(fd_); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(Screens, CancelEndsAHungLoginAndGivesTheFormBackWithTheNameKept) {
  HungService service;
  in().loginHelper().SetServer(service.Host());
  std::strcpy(in().loginHelper().username, "demo");
  Type("pw\r");
  for (int i = 0; i < 4 && u_->View().loginAnswerCode != QXLoginHelper::ANS_Processing; ++i) Login();
  ASSERT_EQ(u_->View().loginAnswerCode, QXLoginHelper::ANS_Processing);

  // The busy form: the Login button held down, and Cancel under it.
  const rt::Frame busy = Login();
  float w = 0, h = 0;
  gFontLink->GetTextExtent("Cancel", &w, &h);
  const int cancelX = static_cast<int>(165 + (455 - w) / 2);
  EXPECT_GT(st::CountColour(busy, cancelX, 552, static_cast<int>(w) + 1, 20, 0xD6D6D6), 0);
  Click(cancelX + 3, 552 + 4);
  Login();
  WaitLoginEnded();
  const CUpdater::Snapshot view = u_->View();
  EXPECT_EQ(view.loginAnswerCode, QXLoginHelper::ANS_Cancelled);
  EXPECT_STREQ(view.loginMessage, "");
  EXPECT_STREQ(User(), "demo");
  // The form takes typing again, and Enter logs in again.
  Type("pw2");
  for (int i = 0; i < 4; ++i) Login();
  EXPECT_STREQ(Password(), "pw2");
}

TEST_F(Screens, EscapeOnTheBusyFormCancelsTooAndAHungServiceEndsAsAFailedLogin) {
  HungService service;
  in().loginHelper().SetServer(service.Host());
  std::strcpy(in().loginHelper().username, "demo");
  Type("pw\r");
  for (int i = 0; i < 4 && u_->View().loginAnswerCode != QXLoginHelper::ANS_Processing; ++i) Login();
  Type("ab");
  gCharQueue.Push(KEY_Escape);
  Login();
  EXPECT_EQ(gCharQueue.Size(), 2u) << "the busy form takes nothing but Escape";
  WaitLoginEnded();
  EXPECT_EQ(u_->View().loginAnswerCode, QXLoginHelper::ANS_Cancelled);
  gCharQueue.Reset();

  // Left alone, the hung request ends at the login's time limit (short
  // here) with the text every failed request has.
  in().loginHelper().SetTimeLimitMs(300);
  Type("pw\r");
  for (int i = 0; i < 4 && u_->View().loginAnswerCode != QXLoginHelper::ANS_Processing; ++i) Login();
  ASSERT_EQ(u_->View().loginAnswerCode, QXLoginHelper::ANS_Processing);
  WaitLoginEnded();
  EXPECT_EQ(u_->View().loginAnswerCode, QXLoginHelper::ANS_Failed);
  EXPECT_STREQ(u_->View().loginMessage, "Login failed, please try again later");
}

ServerInfoDocument News(int count) {
  ServerInfoDocument doc;
  for (int i = 0; i < count; ++i)
    doc.news.push_back({"Item " + std::to_string(i), "https://news.example/" + std::to_string(i),
                        "0" + std::to_string(i) + ".12"});
  doc.hasStatus = true;
  doc.status = "ONLINE";
  return doc;
}

TEST_F(Screens, FiveOfSevenNewsItemsAreDrawnTwentyPixelsApartAndAClickOpensOne) {
  in().serverInfo().Apply(News(7));
  const rt::Frame none = Main();  // state 0: no panel yet
  EXPECT_EQ(st::CountColour(none, 660, 360, 120, 160, 0xF3B656), 0);
  in().serverInfo().SetState(ServerInfo::STATE_Fetched);
  gMouseX = gMouseY = 0;
  const rt::Frame f = Main();
  for (int i = 0; i < 7; ++i) {
    const int y = 366 + 20 * i;
    EXPECT_EQ(st::CountColour(f, 667, y, 100, 16, 0xF3B656) > 0, i < 5) << i;
    EXPECT_EQ(st::CountColour(f, 43, y, 150, 16, 0xFFFFFF) > 0, i < 5) << i;
  }
  Click(50, 366 + 20 * 2 + 5);
  const rt::Frame hovered = Main();
  EXPECT_GT(st::CountColour(hovered, 43, 406, 150, 16, 0xFFD800), 0);
  EXPECT_EQ(Opened(1), "https://news.example/2\n");
}

TEST_F(Screens, TheInSurveyOpensOnceAndATopLinkOpensItsAddress) {
  ServerInfoDocument doc = News(1);
  doc.hasSurveyIn = true;
  doc.surveyInLink = "https://survey.example/in";
  in().serverInfo().Apply(doc);
  in().serverInfo().SetState(ServerInfo::STATE_Fetched);
  Main();
  Main();
  Click(530, 30);  // the video link
  Main();
  const std::string opened = Opened(2);
  EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 2) << opened;
  EXPECT_NE(opened.find("https://survey.example/in\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find(std::string(gLinkVideo) + "\n"), std::string::npos) << opened;
}

}  // namespace
