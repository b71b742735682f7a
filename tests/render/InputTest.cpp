// The window's input, fed with synthetic SDL events through the real pump.
#include "RenderTestEnv.h"

#include "r3dInput.h"

namespace {

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::StartWindow();
    r3dPumpMessages();
    gCharQueue.Reset();
    gMouseClicked = 0;
  }

  static void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  static void Button(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.button.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    Push(e);
  }
  static void Move(int x, int y) {
    SDL_Event e{};
    e.motion.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    Push(e);
  }
  static void Text(const char* utf8) {
    SDL_Event e{};
    e.text.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, utf8, sizeof(e.text.text));
    Push(e);
  }
  static void Key(SDL_Keycode key, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.key.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    e.key.keysym.mod = mod;
    Push(e);
  }
  static std::string Drain() {
    std::string out;
    int c = 0;
    while (gCharQueue.Pop(&c)) out += static_cast<char>(c);
    return out;
  }
};

TEST_F(InputTest, LauncherWindowIsCentredAndBorderless) {
  int x = 0, y = 0, w = 0, h = 0;
  r3dGetAppWindowRect(&x, &y, &w, &h);
  SDL_Rect display;
  ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);
  EXPECT_EQ(w, 785);
  EXPECT_EQ(h, 650);
  EXPECT_EQ(x, display.x + (display.w - 785) / 2);
  EXPECT_EQ(y, display.y + (display.h - 650) / 2);
  // The process's one window, the first SDL made.
  SDL_Window* window = SDL_GetWindowFromID(1);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS);
  r3dSetAppWindowTitle("Morvane Launcher 0.1.0 (Jul 15 2016 19:28:26)");
  EXPECT_EQ(r3dGetAppWindowTitle(), "Morvane Launcher 0.1.0 (Jul 15 2016 19:28:26)");
}

TEST_F(InputTest, DragInTheStripMovesTheWindowWithoutAClick) {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  r3dGetAppWindowRect(&x0, &y0, &w, &h);
  Button(SDL_MOUSEBUTTONDOWN, 100, 10);
  Move(130, 50);  // relative to the window where it was
  r3dPumpMessages();
  int x1 = 0, y1 = 0;
  r3dGetAppWindowRect(&x1, &y1, &w, &h);
  EXPECT_EQ(x1, x0 + 30);
  EXPECT_EQ(y1, y0 + 40);
  Move(100, 10);  // the cursor is back at the grab point of the moved window
  Button(SDL_MOUSEBUTTONUP, 100, 10);
  r3dPumpMessages();
  int x2 = 0, y2 = 0;
  r3dGetAppWindowRect(&x2, &y2, &w, &h);
  EXPECT_EQ(x2, x1);
  EXPECT_EQ(y2, y1);
  EXPECT_EQ(gMouseClicked, 0);

  // Moving after the release no longer drags.
  Move(300, 300);
  r3dPumpMessages();
  r3dGetAppWindowRect(&x2, &y2, &w, &h);
  EXPECT_EQ(x2, x1);
  EXPECT_EQ(gMouseX, 300);
  EXPECT_EQ(gMouseY, 300);
}

// A press below the strip, or right of it over the close control, is a
// click, counted at the release and for that frame only.
TEST_F(InputTest, PressOutsideTheStripIsAClickForOneFrame) {
  for (auto [px, py] : {std::pair{100, 25}, std::pair{750, 10}}) {
    SCOPED_TRACE(testing::Message() << px << "," << py);
    int x0 = 0, y0 = 0, w = 0, h = 0;
    r3dGetAppWindowRect(&x0, &y0, &w, &h);
    Button(SDL_MOUSEBUTTONDOWN, px, py);
    Move(px + 40, py + 40);
    r3dFrameBegin();
    EXPECT_EQ(gMouseClicked, 0);  // not yet released
    Button(SDL_MOUSEBUTTONUP, px + 40, py + 40);
    r3dFrameBegin();
    EXPECT_EQ(gMouseClicked, 1);
    r3dEndRender();
    r3dFrameBegin();
    EXPECT_EQ(gMouseClicked, 0);
    r3dEndRender();
    int x1 = 0, y1 = 0;
    r3dGetAppWindowRect(&x1, &y1, &w, &h);
    EXPECT_EQ(x1, x0);
    EXPECT_EQ(y1, y0);
  }
}

TEST_F(InputTest, TypedCharactersWaitAndComeOutInOrder) {
  Text("ab");
  Key(SDLK_BACKSPACE);
  Text("c");
  r3dPumpMessages();
  // An edit box takes one per frame; what it has not taken yet waits.
  std::string taken;
  for (int frame = 0; frame < 4; ++frame) {
    int c = 0;
    ASSERT_TRUE(gCharQueue.Pop(&c));
    taken += static_cast<char>(c);
    r3dPumpMessages();
  }
  EXPECT_EQ(taken, "ab\bc");
  EXPECT_TRUE(gCharQueue.Empty());
}

TEST_F(InputTest, KeysAndTextBecomeCharacterCodes) {
  struct Case {
    const char* what;
    std::function<void()> send;
    std::string queued;
  };
  const Case cases[] = {
      {"enter", [] { Key(SDLK_RETURN); }, "\r"},
      {"keypad enter", [] { Key(SDLK_KP_ENTER); }, "\r"},
      {"tab", [] { Key(SDLK_TAB); }, "\t"},
      {"ctrl+v", [] { Key(SDLK_v, KMOD_LCTRL); }, "\x16"},
      {"escape", [] { Key(SDLK_ESCAPE); }, "\x1b"},
      {"ctrl+a and ctrl+z, the ends of the letters",
       [] {
         Key(SDLK_a, KMOD_LCTRL);
         Key(SDLK_z, KMOD_RCTRL);
       },
       "\x01\x1a"},
      {"plain v (typed as text)", [] { Key(SDLK_v); }, ""},
      {"latin-1 letter", [] { Text("\xC3\xA9"); }, "\xE9"},
      {"beyond latin-1", [] { Text("x\xE2\x82\xACy"); }, "xy"},
      {"broken utf-8", [] { Text("a\xC3z\x80q"); }, "azq"},  // resynchronised at the next lead byte
  };
  for (const Case& c : cases) {
    c.send();
    r3dPumpMessages();
    EXPECT_EQ(Drain(), c.queued) << c.what;
  }
}

// Typed while the frames stall, more than the queue holds: the first 32 are
// kept, the rest dropped, and the queue never looks empty.
TEST_F(InputTest, FullQueueDropsNewCharacters) {
  std::string typed;
  for (int i = 0; i < 40; ++i) typed += static_cast<char>('A' + i % 26);
  for (char ch : typed) Text(std::string(1, ch).c_str());
  r3dPumpMessages();
  EXPECT_EQ(gCharQueue.Size(), 32u);
  EXPECT_EQ(Drain(), typed.substr(0, 32));
  // Room again once the box took them.
  Text("z");
  r3dPumpMessages();
  EXPECT_EQ(Drain(), "z");
}

TEST_F(InputTest, QueueResetForgetsWaitingCharacters) {
  Text("abc");
  r3dPumpMessages();
  int c = 0;
  ASSERT_TRUE(gCharQueue.Pop(&c));
  gCharQueue.Reset();  // a click moved the focus to another box
  EXPECT_TRUE(gCharQueue.Empty());
  EXPECT_FALSE(gCharQueue.Pop(&c));
  Text("d");
  r3dPumpMessages();
  EXPECT_EQ(Drain(), "d");
}

// The window manager's close request, and Alt+F4 where there is no window
// manager to make one of it.
TEST_F(InputTest, CloseRequestsSetTheQuitFlagAndKeepTheWindow) {
  SDL_Event close{};
  close.window.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_Event altF4{};
  altF4.key.type = SDL_KEYDOWN;
  altF4.key.keysym.sym = SDLK_F4;
  altF4.key.keysym.mod = KMOD_LALT;
  SDL_Event f4 = altF4;
  f4.key.keysym.mod = KMOD_NONE;
  for (auto [what, event, quits] : {std::tuple{"close", close, true}, std::tuple{"alt+f4", altF4, true},
                                    std::tuple{"f4 alone", f4, false}}) {
    gQuitRequested = false;
    Push(event);
    r3dPumpMessages();
    EXPECT_EQ(gQuitRequested, quits) << what;
    EXPECT_TRUE(r3dAppWindowExists());
  }
  EXPECT_TRUE(gCharQueue.Empty());
  gQuitRequested = false;
}

}  // namespace
