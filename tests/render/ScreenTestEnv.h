// What the widget and screen tests share: the launcher's own fonts and skin
// on the headless window, a fixed clock for the caret, key states for the
// paste, and a stand-in for xdg-open that records what it was asked to open.
#pragma once

#include "RenderTestEnv.h"
#include "Skin.h"
#include "TestSupport.h"
#include "UiContext.h"
#include "Widgets.h"
#include "r3dInput.h"

#include <unistd.h>

#include <filesystem>
#include <string>

namespace st {

inline double gNow = 0.0;
inline PasteKeys gKeys;

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::StartWindow();
    static bool made = [] {
      CreateLauncherFonts();
      CreateSkinImages();
      return true;
    }();
    ASSERT_TRUE(made);
    r3dPumpMessages();
    gCharQueue.Reset();
    gMouseClicked = 0;
    gMouseHeld = false;
    gMouseX = gMouseY = 0;
    gNow = 0.0;
    gKeys = {};
    ui_ = FreshUi();

    // The recording opener: one line per address.
    opened_ = tmp_ / "opened.txt";
    const std::string opener = tmp_ / "xdg-open";
    mt::WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_ + "'\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    setenv("MORVANE_XDG_OPEN", opener.c_str(), 1);
  }
  void TearDown() override { unsetenv("MORVANE_XDG_OPEN"); }

  // A new context, as at the start of a run, on the test's clock and keys.
  static UiContext FreshUi() {
    UiContext ui;
    ui.clock = [] { return gNow; };
    ui.pasteKeys = [] { return gKeys; };
    return ui;
  }

  // The addresses opened so far, once `count` have arrived (the opener runs
  // on its own).
  std::string Opened(size_t count) {
    std::string text;
    mt::WaitUntil(
        [&] {
          text = mt::FileExists(opened_) ? mt::ReadFile(opened_) : "";
          size_t lines = 0;
          for (char c : text) lines += c == '\n';
          return lines >= count;
        },
        std::chrono::seconds(30));
    return text;
  }
  bool NothingOpened() const { return !mt::FileExists(opened_); }

  static void Type(const std::string& s) {
    for (char c : s) gCharQueue.Push(static_cast<unsigned char>(c));
  }

  UiContext ui_;
  mt::TempDir tmp_;
  std::string opened_;
};

// Pixels of `f` inside the box (x, y, w, h) that are exactly `rgb`.
inline int CountColour(const rt::Frame& f, int x, int y, int w, int h, uint32_t rgb) {
  int n = 0;
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx) n += f.At(xx, yy) == (rgb & 0xFFFFFF);
  return n;
}

}  // namespace st
