// Every fixed text the screens can show, drawn by the screens' own code with
// the launcher's embedded face, lies whole inside its place: the status
// line's texts, the server status texts, the login failure texts in their
// message box, the link of the login form and the version line. News names
// and dates, which come from the server, are cut to their columns and drawn
// without their control characters.
#include "BuildSettings.h"
#include "FrameLoop.h"
#include "ScreenTestEnv.h"
#include "Screens.h"
#include "r3dFileSystem.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Where a text may be drawn: x from left to right, y from top to bottom,
// all inclusive.
struct Slot {
  int left, top, right, bottom;
};

// The status band runs from y 584 to the progress groove at y 614; the
// status text ends before the server status line, which starts at x 595;
// nothing is drawn in the last 6 pixels of the window.
constexpr Slot kStatusText{20, 584, 590, 613};
constexpr Slot kServerStatus{595, 584, 778, 613};
constexpr Slot kServerLabel{595, 584, 706, 613};  // before the value's place at x 709
constexpr Slot kServerValue{709, 584, 778, 613};
constexpr Slot kLoginMessage{230, 290, 560, 314};  // the box (230, 290, 331, 25)
constexpr Slot kForgotLink{492, 443, 634, 482};    // below the password field, in the card, above Login
constexpr Slot kVersion{9, 629, 778, 649};         // below the progress groove
constexpr Slot kNewsName{43, 0, 660, 649};         // before the date column
constexpr Slot kNewsDate{667, 0, 749, 649};        // inside the news panel

// The bounding box of the pixels of a text drawn in `rgb` on black: those
// that are `rgb` at half its strength or more (small sizes have few fully
// covered pixels), told apart from other colours by their hue.
constexpr Slot kAll{0, 0, R3D_WINDOW_WIDTH - 1, R3D_WINDOW_HEIGHT - 1};

rt::Ink Core(const rt::Frame& f, uint32_t rgb, const Slot& area = kAll) {
  const int c[3] = {static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF),
                    static_cast<int>(rgb & 0xFF)};
  const int top = std::max({c[0], c[1], c[2]});
  rt::Ink ink;
  for (int y = area.top; y <= area.bottom; ++y)
    for (int x = area.left; x <= area.right; ++x) {
      const uint32_t px = f.At(x, y);
      const int p[3] = {static_cast<int>(px >> 16 & 0xFF), static_cast<int>(px >> 8 & 0xFF),
                        static_cast<int>(px & 0xFF)};
      const int strength = std::max({p[0], p[1], p[2]});
      if (strength * 2 < top) continue;
      bool same = true;
      for (int i = 0; i < 3; ++i) same = same && std::abs(p[i] * top - c[i] * strength) <= 12 * top;
      if (!same) continue;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  return ink;
}

class TextFit : public st::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // The per-user store of this test only.
    setenv("XDG_CONFIG_HOME", (tmp_ / "config").c_str(), 1);
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
    updater_ = std::make_unique<CUpdater>();
  }

  // The text drawn alone, whole, on one line: what the screen must show.
  rt::Ink Whole(r3dFont* font, const std::string& text, uint32_t colour) {
    rt::Clear(0x000000);
    font->PrintText(100, 100, colour, "%s", text.c_str());
    return Core(rt::Read(), colour);
  }

  // `drawn` is the screen's frame; the text in `colour` (looked for in
  // `area`, where no other text has its colour) must be all there, its glyph
  // cores as wide and as high as drawn alone, and inside `slot`.
  void ExpectWholeIn(const rt::Frame& drawn, r3dFont* font, const std::string& text, uint32_t colour,
                     const Slot& slot, const Slot& area = kAll) {
    SCOPED_TRACE(text);
    const rt::Ink whole = Whole(font, text, colour);
    const rt::Ink ink = Core(drawn, colour, area);
    ASSERT_TRUE(whole.Any() && ink.Any());
    EXPECT_EQ(ink.right - ink.left, whole.right - whole.left) << "cut or broken into lines";
    EXPECT_EQ(ink.bottom - ink.top, whole.bottom - whole.top) << "cut or broken into lines";
    EXPECT_GE(ink.left, slot.left);
    EXPECT_LE(ink.right, slot.right);
    EXPECT_GE(ink.top, slot.top);
    EXPECT_LE(ink.bottom, slot.bottom);
  }

  static rt::Frame StatusLine(const std::string& message) {
    CUpdater::Snapshot view;
    view.message = message;
    rt::Clear(0x000000);
    DrawStatusLine(view);
    return rt::Read();
  }
  rt::Frame ServerStatus(ServerInfo::EState state, const std::string& status) {
    CUpdater::Snapshot view;
    view.serverInfoState = state;
    view.serverStatus = status;
    rt::Clear(0x000000);
    DrawServerStatus(ui_, view);
    return rt::Read();
  }
  rt::Frame LoginForm(const char* message) {
    CUpdater::Snapshot view;
    view.loginMessage = message;
    gMouseX = gMouseY = 0;
    rt::Clear(0x000000);
    DrawLoginScreen(ui_, *updater_, view);
    return rt::Read();
  }
  rt::Frame NewsPanel(std::vector<NewsItem> news) {
    CUpdater::Snapshot view;
    view.serverInfoState = ServerInfo::STATE_Fetched;
    view.news = std::move(news);
    rt::Clear(0x000000);
    DrawNewsPanel(ui_, view);
    return rt::Read();
  }

  std::unique_ptr<CUpdater> updater_;
};

TEST_F(TextFit, StatusTextsFitTheStatusLineBeforeTheServerStatus) {
  // The widest build text there is, and an archive's worth of megabytes.
  char build[64];
  FormatBuildVersion(r3dPackBuildVersion(2026, 9, 28, 23, 59), build, 2026);
  const std::string b = build;
  const std::string texts[] = {
      "Checking for new updater",
      "Checking for new updater (try 10)",
      "Downloading updater 10.10.10 (try 10)",
      "Restarting updater",
      "Logging in",
      "Checking for linked steam account",
      "Checking for game update",
      "Opening game data",
      "Loading update " + b,
      "Building update list",
      "Updating to build '" + b + "'",
      "Updating to build '" + b + "', 65536 mb left",
      "Update finished",
      "Update not needed",
      "Checking game data",
      "Optimizing game data",
      "Validating game data",
      "Press Play to launch game",
      "Update success, waiting for servers",
  };
  // Both lines are grey: each is looked for above or below the progress bar.
  constexpr Slot kAboveBar{0, 560, R3D_WINDOW_WIDTH - 1, 616}, kBelowBar{0, 627, R3D_WINDOW_WIDTH - 1, 649};
  for (const std::string& text : texts)
    ExpectWholeIn(StatusLine(text), gFontText, text, 0xFFE2E2E2, kStatusText, kAboveBar);
  ExpectWholeIn(StatusLine(""), gFontSmall, "Morvane Launcher v" + std::string(gLauncherVersion), 0xFFAAAAAA,
                kVersion, kBelowBar);
}

TEST_F(TextFit, ServerStatusTextsFitTheLineAndTheWindow) {
  ExpectWholeIn(ServerStatus(ServerInfo::STATE_None, ""), gFontText, "Retrieving Server Status", 0xFFD6D6D6,
                kServerStatus);
  ExpectWholeIn(ServerStatus(ServerInfo::STATE_Failed, ""), gFontText, "Server Status Unavailable",
                0xFFFF1F1F, kServerStatus);
  struct Pair {
    const char* status;
    const char* shown;
    uint32_t colour;
  } pairs[] = {{"online", "ONLINE", 0xFF1FFF39}, {"OFFLINE", "OFFLINE", 0xFFFF1F1F}};
  for (const Pair& p : pairs) {
    const rt::Frame f = ServerStatus(ServerInfo::STATE_Fetched, p.status);
    ExpectWholeIn(f, gFontText, "Server Status:", 0xFF99D0ED, kServerLabel);
    ExpectWholeIn(f, gFontText, p.shown, p.colour, kServerValue);
  }
}

TEST_F(TextFit, AReceivedStatusTextIsCutToTheLineOnOneLine) {
  const rt::Frame f = ServerStatus(ServerInfo::STATE_Fetched, std::string(200, 'M') + "\nsecond line");
  // The label moves left for it, but stays clear of the status text.
  ExpectWholeIn(f, gFontText, "Server Status:", 0xFF99D0ED, {400, 584, 706, 613});
  const rt::Ink label = Core(f, 0x99D0ED), value = Core(f, 0xFF7F27);
  ASSERT_TRUE(value.Any());
  EXPECT_GT(value.left, label.right);
  EXPECT_LE(value.right, kServerStatus.right);
  EXPECT_GT(value.right, kServerStatus.right - 30) << "cut short of the line";
  EXPECT_GE(value.top, kServerStatus.top);
  EXPECT_LE(value.bottom, kServerStatus.bottom);
}

TEST_F(TextFit, LoginFailureTextsStandOnOneLineInTheirBox) {
  const char* texts[] = {"Invalid username or password",
                         "Game session active, try later",
                         "Your account has been temporarily frozen",
                         "Too many failed attempts",
                         "Your account has been permanently banned",
                         "Unknown status",
                         "Login failed, please try again later"};
  for (const char* text : texts) ExpectWholeIn(LoginForm(text), gFontText, text, 0xFFFF1A1A, kLoginMessage);
  ExpectWholeIn(LoginForm(""), gFontLink, "Forgot Password ?", 0xFF8A4A4A, kForgotLink);
}

TEST_F(TextFit, LongNewsNamesAndDatesAreCutToTheirColumns) {
  const std::string longName(300, 'W');
  std::string accented, accentedDate;  // cut between whole characters only
  for (int i = 0; i < 100; ++i) accented += "W\xC3\xA9";
  for (int i = 0; i < 10; ++i) accentedDate += "\xC3\xA9W";
  const rt::Frame f =
      NewsPanel({{longName, "", "2026-12-26 and a much longer date text"}, {accented, "", accentedDate}});
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    const int top = 366 + 20 * row;
    const rt::Frame one = [&] {
      rt::Frame r = f;
      for (int y = 0; y < r.h; ++y)
        if (y < top || y >= top + 20)
          for (int x = 0; x < r.w; ++x) r.px[static_cast<size_t>(y) * r.w + x] = 0;
      return r;
    }();
    const rt::Ink name = Core(one, 0xFFFFFF), date = Core(one, 0xF3B656);
    ASSERT_TRUE(name.Any() && date.Any());
    EXPECT_GE(name.left, kNewsName.left);
    EXPECT_LE(name.right, kNewsName.right);
    EXPECT_GT(name.right, kNewsName.right - 40) << "cut short of its column";
    EXPECT_GE(date.left, kNewsDate.left);
    EXPECT_LE(date.right, kNewsDate.right);
    EXPECT_GT(date.right, kNewsDate.right - 40) << "cut short of its column";
  }
}

TEST_F(TextFit, ControlCharactersInNewsAreNotDrawn) {
  // A line break would draw a second line over the next item, a tab or a
  // bell a box for a glyph the face does not have.
  const rt::Frame plain = NewsPanel({{"Patch notes  for  build 7 ", "", "24.12 "}, {"Next", "", "25.12"}});
  const rt::Frame controls = NewsPanel({{"Patch\nnotes\r\tfor\x1b\x7f"
                                         "build 7\x07",
                                         "", "24.12\n"},
                                        {"Next", "", "25.12"}});
  EXPECT_EQ(plain.px, controls.px);
}

}  // namespace
