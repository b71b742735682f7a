// The dialogs drawn in the window on the headless renderer: keys and mouse,
// the screen beneath left inert, the text's lines, a box asked for from
// another thread, and one asked for on the window thread outside the loop.
#include "Dialog.h"
#include "FrameLoop.h"
#include "ScreenTestEnv.h"
#include "r3dPlatform.h"

#include <SDL.h>

#include <thread>

namespace {

class DialogTest : public st::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    DismissAllDialogs();
    gQuitRequested = false;
    r3dResetStop();
  }
  void TearDown() override {
    DismissAllDialogs();
    r3dSetMessageBoxPresenter(nullptr);
    r3dResetStop();
    ScreenTest::TearDown();
  }

  static DialogContent RetryQuit() {
    return {"There was a problem updating the game",
            "Error",
            R3D_MB_ICONERROR,
            {{"Retry", DIALOG_Retry}, {"Quit", DIALOG_Quit}}};
  }

  // A frame of the login screen's background with a button-sized control
  // under the middle of the window, then the open dialog. True when the
  // control beneath saw a click.
  static bool FrameWithControlBeneath(rt::Frame* out = nullptr) {
    r3dBeginFrame();
    bool clicked = false;
    {
      ModalInput modal(OpenDialog() != nullptr);
      DrawBackground(CUpdater::STATUS_Login);
      clicked = ClickArea({0, 0, R3D_WINDOW_WIDTH, R3D_WINDOW_HEIGHT}).clicked || !gCharQueue.Empty();
    }
    DrawOpenDialog();
    if (out) *out = rt::Read();
    gMouseClicked = 0;
    return clicked;
  }
};

// The bounding box of the pixels of exactly `rgb`.
rt::Ink InkOf(const rt::Frame& f, uint32_t rgb) {
  rt::Ink ink;
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x)
      if (f.At(x, y) == rgb) {
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
  return ink;
}

TEST_F(DialogTest, EnterEscapeAndTheMouseAnswerWhileTheScreenBeneathTakesNothing) {
  r3dBeginFrame();
  DrawBackground(CUpdater::STATUS_Login);
  const rt::Frame bare = rt::Read();

  // Enter is the first button.
  std::shared_ptr<Dialog> d = PostDialog(RetryQuit());
  rt::Frame shown;
  gMouseX = 5;
  gMouseY = 5;
  gMouseClicked = 1;  // a click on the screen, away from the panel
  EXPECT_FALSE(FrameWithControlBeneath(&shown));
  EXPECT_FALSE(d->Answered());
  // The screen beneath is darkened, not hidden.
  const uint32_t before = bare.At(5, 600), after = shown.At(5, 600);
  EXPECT_LT((after >> 8) & 0xFF, (before >> 8) & 0xFF);
  gCharQueue.Push('x');
  gCharQueue.Push(KEY_Enter);
  EXPECT_FALSE(FrameWithControlBeneath());
  EXPECT_EQ(d->Answer(), DIALOG_Retry);
  EXPECT_EQ(OpenDialog(), nullptr);
  EXPECT_TRUE(gCharQueue.Empty()) << "what was typed for the dialog is gone with it";

  // Escape is the last.
  d = PostDialog(RetryQuit());
  gCharQueue.Push(KEY_Escape);
  FrameWithControlBeneath();
  EXPECT_EQ(d->Answer(), DIALOG_Quit);

  // A click on a button as drawn: the second one is the grey one.
  d = PostDialog(RetryQuit());
  rt::Frame f;
  FrameWithControlBeneath(&f);
  const rt::Ink quit = InkOf(f, 0x4A5466), retry = InkOf(f, 0xCF7A3E);
  ASSERT_TRUE(quit.Any() && retry.Any());
  EXPECT_LT(retry.right, quit.left);
  gMouseX = (quit.left + quit.right) / 2;
  gMouseY = quit.bottom;
  gMouseHeld = true;
  FrameWithControlBeneath(&f);
  EXPECT_FALSE(d->Answered()) << "a press alone answers nothing";
  gMouseHeld = false;
  gMouseClicked = 1;
  EXPECT_FALSE(FrameWithControlBeneath());
  EXPECT_EQ(d->Answer(), DIALOG_Quit);

  // With no dialog open the control beneath takes its click again.
  gMouseClicked = 1;
  EXPECT_TRUE(FrameWithControlBeneath());
}

TEST_F(DialogTest, DialogsShowOneAtATimeInTheOrderAsked) {
  std::shared_ptr<Dialog> first = PostDialog({"one", "First", 0, {{"OK", DIALOG_Ok}}});
  std::shared_ptr<Dialog> second = PostDialog({"two", "Second", 0, {{"OK", DIALOG_Ok}}});
  EXPECT_EQ(OpenDialog(), first);
  gCharQueue.Push(KEY_Enter);
  gCharQueue.Push(KEY_Enter);
  FrameWithControlBeneath();
  EXPECT_TRUE(first->Answered());
  EXPECT_FALSE(second->Answered()) << "one answer per frame: the second was never seen";
  EXPECT_EQ(OpenDialog(), second);
}

TEST_F(DialogTest, TextIsBrokenIntoLinesThatFitThePanel) {
  const float width = 200;
  auto fits = [&](const std::string& line) {
    float w = 0, h = 0;
    gFontText->GetTextExtent(line.c_str(), &w, &h);
    return w <= width;
  };
  const std::string word(120, 'W');
  struct Case {
    const char* name;
    std::string text;
    size_t lines;  // 0: more than one, each fitting
  } cases[] = {
      {"short", "Update required", 1},
      {"line ends kept, an empty line too", "There was a problem\n'x'\n\nPlease retry later", 4},
      {"long text at blanks", std::string(60, 'a') + " " + std::string(60, 'b') + " " + std::string(60, 'c'),
       0},
      {"a word wider than the line", word, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = WrapText(gFontText, c.text, width);
    if (c.lines) {
      EXPECT_EQ(lines.size(), c.lines);
    } else {
      EXPECT_GT(lines.size(), 1u);
    }
    std::string joined;
    for (const std::string& line : lines) {
      EXPECT_TRUE(fits(line)) << line;
      joined += line;
    }
    std::string letters = c.text;
    letters.erase(
        std::remove_if(letters.begin(), letters.end(), [](char ch) { return ch == ' ' || ch == '\n'; }),
        letters.end());
    EXPECT_EQ(joined.size() - std::count(joined.begin(), joined.end(), ' '), letters.size())
        << "nothing lost";
  }
  EXPECT_EQ(WrapText(gFontText, "There was a problem\n'x'\n\nPlease retry later", width)[2], "");
}

TEST_F(DialogTest, AThreadWaitsForItsAnswerAndIsLetGoAtTheStop) {
  UseInWindowMessageBoxes();
  int answer = 0;
  std::thread asker(
      [&] { answer = r3dMessageBox("Too many failed login attempts", "Login", R3D_MB_ICONWARNING); });
  ASSERT_TRUE(mt::WaitUntil([] { return OpenDialog() != nullptr; }, std::chrono::seconds(30)));
  EXPECT_EQ(OpenDialog()->Content().caption, "Login");
  ASSERT_EQ(OpenDialog()->Content().buttons.size(), 1u);
  gCharQueue.Push(KEY_Enter);
  FrameWithControlBeneath();
  asker.join();
  EXPECT_EQ(answer, R3D_IDOK);

  // Nobody answers: the stop lets the thread go with the last button.
  std::thread waiting([&] { answer = r3dMessageBox("text", "Question", R3D_MB_OKCANCEL); });
  ASSERT_TRUE(mt::WaitUntil([] { return OpenDialog() != nullptr; }, std::chrono::seconds(30)));
  r3dRequestStop();
  waiting.join();
  EXPECT_EQ(answer, R3D_IDCANCEL);
  EXPECT_EQ(OpenDialog(), nullptr);
}

TEST_F(DialogTest, TheWindowThreadOutsideTheLoopRunsFramesOfItsOwnUntilTheAnswer) {
  UseInWindowMessageBoxes();
  // Enter, waiting among the window's events for the box's first frame.
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_RETURN;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  EXPECT_EQ(r3dMessageBox("Game is already running", "Warning", R3D_MB_ICONWARNING | R3D_MB_OKCANCEL),
            R3D_IDOK);
  EXPECT_EQ(OpenDialog(), nullptr);

  // After the frame loop the close request stands (the updater's stop
  // raised it): a box then still waits for the player.
  gQuitRequested = true;
  const uint64_t framesBefore = r3dFrameCount();
  std::thread player([&] {
    // Enter only once the box has been on screen for a few frames.
    mt::WaitUntil([&] { return r3dFrameCount() > framesBefore + 3; }, std::chrono::seconds(30));
    SDL_PushEvent(&e);
  });
  EXPECT_EQ(r3dMessageBox("There was a problem updating the game", "Error", R3D_MB_OKCANCEL), R3D_IDOK);
  player.join();
  gQuitRequested = false;

  // In the middle of a frame it cannot: the system's box stands in (here,
  // without a display, the headless line), and nothing is queued.
  SetFrameOpen(true);
  EXPECT_EQ(r3dMessageBox("text", "Mid-frame", R3D_MB_OK), R3D_IDOK);
  SetFrameOpen(false);
  EXPECT_EQ(OpenDialog(), nullptr);
}

}  // namespace
