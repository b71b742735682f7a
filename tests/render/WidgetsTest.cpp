// The widgets on the headless window: hit test, buttons and links on
// read-back pixels, the edit box's caret, keys and paste, and web pages
// handed to a recording xdg-open.
#include "ScreenTestEnv.h"

#include <SDL.h>
#include <malloc.h>

#include <cstring>
#include <string_view>

namespace {

using st::ScreenTest;
constexpr uint32_t kWhite = 0xFFFFFF;

TEST_F(ScreenTest, IsMouseOverIncludesAllFourEdges) {
  const ScreenRect r{181, 357, 424, 24};
  struct Case {
    int x, y;
    bool over;
  } cases[] = {{181, 357, true},  {605, 381, true},  {181, 381, true},  {605, 357, true}, {400, 370, true},
               {180, 357, false}, {181, 356, false}, {606, 381, false}, {605, 382, false}};
  for (const Case& c : cases) {
    gMouseX = c.x;
    gMouseY = c.y;
    EXPECT_EQ(IsMouseOver(r), c.over) << c.x << "," << c.y;
  }
}

TEST_F(ScreenTest, ClickAreaTellsHoverPressAndClickOfItsRectangleOnly) {
  const ScreenRect r{10, 10, 20, 20};
  gMouseX = gMouseY = 15;
  gMouseHeld = true;
  ClickState s = ClickArea(r);
  EXPECT_TRUE(s.hovered && s.held && !s.clicked);
  gMouseHeld = false;
  gMouseClicked = 1;
  s = ClickArea(r);
  EXPECT_TRUE(s.hovered && !s.held && s.clicked);
  gMouseX = 31;  // the same click beside it
  s = ClickArea(r);
  EXPECT_FALSE(s.hovered || s.held || s.clicked);
}

TEST_F(ScreenTest, HoverButtonDrawsItsHighlightInTheBoxOnlyWhileTheHitAreaIsHovered) {
  const SkinImage& play = Skin(140);
  const SkinImage& lit = Skin(141);
  auto frame = [&](int mx, int my, int clicked, bool* wasClicked) {
    rt::Clear(kWhite);
    gMouseX = mx;
    gMouseY = my;
    gMouseClicked = clicked;
    *wasClicked = HoverButton(&play, lit, {506, 521, 244, 61}, {489, 484, 276, 127});
    return rt::Read();
  };
  bool clicked = false;
  const rt::Frame normal = frame(0, 0, 1, &clicked);
  EXPECT_FALSE(clicked);
  const rt::Frame inBoxNotHit = frame(495, 490, 1, &clicked);  // in the drawn box, outside the hit area
  EXPECT_FALSE(clicked);
  EXPECT_EQ(normal.px, inBoxNotHit.px);
  const rt::Frame hovered = frame(628, 551, 0, &clicked);
  EXPECT_FALSE(clicked);
  EXPECT_NE(normal.px, hovered.px);
  // All drawing stays inside the box.
  const rt::Ink ink = rt::FindInk(hovered, kWhite);
  EXPECT_GE(ink.left, 489);
  EXPECT_LE(ink.right, 489 + 276);
  EXPECT_GE(ink.top, 484);
  EXPECT_LE(ink.bottom, 484 + 127);
  frame(628, 551, 1, &clicked);
  EXPECT_TRUE(clicked);

  // No normal image: nothing at all until hovered.
  rt::Clear(kWhite);
  gMouseX = gMouseY = 0;
  HoverButton(nullptr, lit, {506, 521, 244, 61}, {489, 484, 276, 127});
  EXPECT_FALSE(rt::FindInk(rt::Read(), kWhite).Any());
}

TEST_F(ScreenTest, TextLinkTurnsItsHoverColourWithAnUnderlineAndReportsAClickOnce) {
  float w = 0, h = 0;
  gFontNews->GetTextExtent("Patch notes", &w, &h);
  auto frame = [&](int mx, int clicked, bool* wasClicked) {
    rt::Clear(0x000000);
    gMouseX = mx;
    gMouseY = 366 + 3;
    gMouseClicked = clicked;
    *wasClicked = TextLink(gFontNews, 43, 366, "Patch notes", 0xFFFFFFFF, 0xFFFFD800);
    return rt::Read();
  };
  bool clicked = false;
  rt::Frame f = frame(10, 1, &clicked);
  EXPECT_FALSE(clicked);
  EXPECT_GT(st::CountColour(f, 43, 366, int(w), int(h), 0xFFFFFF), 0);
  EXPECT_EQ(st::CountColour(f, 0, 0, 785, 650, 0xFFD800), 0);

  f = frame(50, 1, &clicked);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(st::CountColour(f, 0, 0, 785, 650, 0xFFFFFF), 0);
  // The underline: the row right below the text, the text's width.
  const int underline = 366 + static_cast<int>(h);
  EXPECT_EQ(st::CountColour(f, 43, underline, static_cast<int>(w), 1, 0xFFD800), static_cast<int>(w));
  EXPECT_EQ(st::CountColour(f, 0, underline + 1, 785, 1, 0xFFD800), 0);

  // The next frame without a new release: hovered, no click.
  frame(50, 0, &clicked);
  EXPECT_FALSE(clicked);
}

class EditBoxTest : public ScreenTest {
 protected:
  // Two frames of one box at times 0 and just after: the caret is hidden in
  // the first and shown in the second, so they differ by the caret alone.
  rt::Ink Caret(const char* text, EEditMode mode) {
    ui_ = FreshUi();
    char buf[80];
    std::strcpy(buf, text);
    st::gNow = 0.0;
    rt::Clear(kWhite);
    EditBox(ui_, 181, 357, buf, true, mode, 64);
    const rt::Frame hidden = rt::Read();
    st::gNow = 0.01;
    rt::Clear(kWhite);
    EditBox(ui_, 181, 357, buf, true, mode, 64);
    const rt::Frame shown = rt::Read();
    rt::Ink ink;
    for (int y = 0; y < shown.h; ++y)
      for (int x = 0; x < shown.w; ++x)
        if (shown.At(x, y) != hidden.At(x, y)) {
          ink.left = std::min(ink.left, x);
          ink.right = std::max(ink.right, x);
          ink.top = std::min(ink.top, y);
          ink.bottom = std::max(ink.bottom, y);
        }
    return ink;
  }
  rt::Ink TextInk(const char* text, EEditMode mode) {
    char buf[80];
    std::strcpy(buf, text);
    rt::Clear(kWhite);
    EditBox(ui_, 181, 357, buf, false, mode, 64);
    return rt::FindInk(rt::Read(), kWhite);
  }
};

TEST_F(EditBoxTest, MaskedTextIsStarsFourPixelsLowerWithTheCaretAfterTheLastStar) {
  const rt::Ink plainStars = TextInk("***", EDIT_Plain);
  const rt::Ink masked = TextInk("abc", EDIT_Masked);
  ASSERT_TRUE(masked.Any());
  EXPECT_EQ(masked.top, plainStars.top + 4);
  EXPECT_EQ(masked.left, plainStars.left);
  EXPECT_EQ(masked.right, plainStars.right);

  const rt::Ink caret = Caret("abc", EDIT_Masked);
  ASSERT_TRUE(caret.Any());
  EXPECT_EQ(caret.left, caret.right);
  EXPECT_GT(caret.left, masked.right);
  EXPECT_LE(caret.left, masked.right + 3);
  EXPECT_EQ(caret.top, 359);
  EXPECT_EQ(caret.bottom, 374);
}

TEST_F(EditBoxTest, ATrailingBlankMovesTheCaret) {
  const rt::Ink letter = Caret("a", EDIT_Plain);
  const rt::Ink blank = Caret("a ", EDIT_Plain);
  ASSERT_TRUE(letter.Any() && blank.Any());
  EXPECT_GE(blank.left - letter.left, 3);
}

TEST_F(EditBoxTest, TheCaretBlinksOneIntervalPerFrameAndOnlyInTheActiveBox) {
  char buf[8] = "ab";
  std::vector<bool> shown;
  for (double t : {0.0, 0.1, 0.2, 0.6, 1.2, 1.25, 5.0}) {
    st::gNow = t;
    rt::Clear(kWhite);
    EditBox(ui_, 181, 357, buf, false, EDIT_Plain, 8);  // an inactive box neither blinks nor counts
    const rt::Ink textOnly = rt::FindInk(rt::Read(), kWhite);
    EditBox(ui_, 181, 357, buf, true, EDIT_Plain, 8);
    shown.push_back(rt::FindInk(rt::Read(), kWhite).right > textOnly.right);
  }
  // Toggles at 0.1 (first later frame), 0.6 (> 0.53), 1.2 (> 1.06), and at
  // 5.0 one step only (> 1.59).
  EXPECT_EQ(shown, (std::vector<bool>{false, true, true, false, true, true, false}));
}

TEST_F(EditBoxTest, KeysTakeOneCharacterPerFrameAndAFullBoxDropsButStillTakesBackspace) {
  char buf[8] = "";
  Type("ab\t");
  EXPECT_EQ(EditBox(ui_, 181, 357, buf, false, EDIT_Plain, 4), 0);  // inactive: the queue is left alone
  EXPECT_EQ(gCharQueue.Size(), 3u);
  EXPECT_EQ(EditBox(ui_, 181, 357, buf, true, EDIT_Plain, 4), 'a');
  EXPECT_EQ(EditBox(ui_, 181, 357, buf, true, EDIT_Plain, 4), 'b');
  EXPECT_EQ(EditBox(ui_, 181, 357, buf, true, EDIT_Plain, 4), 9);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(EditBox(ui_, 181, 357, buf, true, EDIT_Plain, 4), 0);  // nothing queued

  std::strcpy(buf, "abcd");
  struct Step {
    int key, returned;
    const char* text;
  } steps[] = {
      {'x', 0, "abcd"},  {13, 0, "abcd"},  // full: dropped, Enter not reported either
      {8, 8, "abc"},     {22, 22, "abc"},  // Ctrl+V's own character is reported, not appended
      {200, 200, "abc"}, {'~', '~', "abc~"}, {8, 8, "abc"}, {8, 8, "ab"},
  };
  for (const Step& s : steps) {
    gCharQueue.Push(s.key);
    EXPECT_EQ(EditBox(ui_, 181, 357, buf, true, EDIT_Plain, 4), s.returned) << s.key;
    EXPECT_STREQ(buf, s.text) << s.key;
  }
  // Backspace on an empty text is still reported.
  buf[0] = '\0';
  gCharQueue.Push(8);
  EXPECT_EQ(EditBox(ui_, 181, 357, buf, true, EDIT_Plain, 4), 8);
  EXPECT_STREQ(buf, "");
}

TEST_F(EditBoxTest, CtrlVPastesTheTrimmedClipboardOncePerPressOfV) {
  ASSERT_EQ(SDL_SetClipboardText("  name\r\n"), 0) << SDL_GetError();
  char buf[65] = "old";
  auto frame = [&](bool focused, bool v, bool ctrl) {
    st::gKeys = {focused, v, ctrl};
    EditBox(ui_, 181, 357, buf, true, EDIT_Plain, 64);
  };
  frame(true, true, true);
  EXPECT_STREQ(buf, "name");

  std::strcpy(buf, "typed");
  frame(true, true, true);  // still held
  EXPECT_STREQ(buf, "typed");
  frame(true, false, true);  // V released, pressed again
  frame(true, true, true);
  EXPECT_STREQ(buf, "name");

  // V alone sets the latch, so Ctrl pressed while V is held pastes nothing.
  std::strcpy(buf, "typed");
  frame(true, false, false);
  frame(true, true, false);
  frame(true, true, true);
  EXPECT_STREQ(buf, "typed");
  // Without the keyboard focus nothing pastes, and the latch opens again.
  frame(false, true, true);
  EXPECT_STREQ(buf, "typed");
  frame(true, true, true);
  EXPECT_STREQ(buf, "name");

  // An inactive box never pastes.
  std::strcpy(buf, "typed");
  frame(true, false, false);
  st::gKeys = {true, true, true};
  EditBox(ui_, 181, 357, buf, false, EDIT_Plain, 64);
  EXPECT_STREQ(buf, "typed");
}

TEST_F(EditBoxTest, APasteKeepsAsManyCharactersAsTypingWouldAndNoMore) {
  const std::string password(32, 'p');
  ASSERT_EQ(SDL_SetClipboardText(("\t" + password + "q ").c_str()), 0);
  char buf[33] = "";
  st::gKeys = {true, true, true};
  EditBox(ui_, 181, 357, buf, true, EDIT_Masked, 32);
  EXPECT_EQ(std::string(buf), password);

  // A clipboard of blanks only empties the box.
  ASSERT_EQ(SDL_SetClipboardText(" \n "), 0);
  st::gKeys = {};
  EditBox(ui_, 181, 357, buf, true, EDIT_Masked, 32);
  st::gKeys = {true, true, true};
  EditBox(ui_, 181, 357, buf, true, EDIT_Masked, 32);
  EXPECT_STREQ(buf, "");
}

// SDL's free, watched: every block SDL frees while a secret is set is
// searched for it before it goes back to the allocator.
struct FreedBlocks {
  static inline SDL_malloc_func realMalloc;
  static inline SDL_calloc_func realCalloc;
  static inline SDL_realloc_func realRealloc;
  static inline SDL_free_func realFree;
  static inline std::string_view secret;
  static inline int freed = 0, holdingSecret = 0;

  explicit FreedBlocks(std::string_view s) {
    SDL_GetMemoryFunctions(&realMalloc, &realCalloc, &realRealloc, &realFree);
    secret = s;
    freed = holdingSecret = 0;
    SDL_SetMemoryFunctions(realMalloc, realCalloc, realRealloc, [](void* p) {
      if (p) {
        ++freed;
        const std::string_view block(static_cast<const char*>(p), malloc_usable_size(p));
        holdingSecret += block.find(secret) != std::string_view::npos;
      }
      realFree(p);
    });
  }
  ~FreedBlocks() { SDL_SetMemoryFunctions(realMalloc, realCalloc, realRealloc, realFree); }
};

TEST_F(EditBoxTest, APastedPasswordReachesTheFieldAndTheClipboardCopyIsWipedBeforeItIsFreed) {
  const std::string password = "correct-horse-battery-staple-42";
  ASSERT_EQ(SDL_SetClipboardText((" " + password + "\n").c_str()), 0) << SDL_GetError();
  char buf[33] = "";
  {
    const FreedBlocks watch(password);
    st::gKeys = {true, true, true};
    EditBox(ui_, 181, 357, buf, true, EDIT_Masked, 32);
    // The copy SDL handed out did go back through its free.
    EXPECT_GE(FreedBlocks::freed, 1);
    EXPECT_EQ(FreedBlocks::holdingSecret, 0);
  }
  EXPECT_EQ(std::string(buf), password);
}

TEST_F(ScreenTest, OpenWebPageHandsOnlyHttpAddressesToTheOpener) {
  const char* refused[] = {
      "file:///etc/passwd", "javascript:alert(1)",          "-h", "https://a b/", "http://x/\n--help", "",
      "www.example.com",    "https://forum.example/t?b='2'"};
  for (const char* a : refused) EXPECT_FALSE(OpenWebPage(a)) << a;
  // Handed over as one argument, never through a shell.
  EXPECT_TRUE(OpenWebPage("https://forum.example/t?a=1&b=$(id)"));
  EXPECT_EQ(Opened(1), "https://forum.example/t?a=1&b=$(id)\n");
}

}  // namespace
