// What the screens and widgets remember from one frame to the next, in one
// object: the frame loop makes one per run and hands it to every screen and
// widget call, so a new one is a run's start (tests make one per case).
//
// Window thread only.
#pragma once

#include "ServerInfo.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The key state the paste looks at each frame.
struct PasteKeys {
  bool windowFocused = false;
  bool vDown = false;
  bool ctrlDown = false;
};
using PasteKeyReader = PasteKeys (*)();
using WidgetClock = double (*)();

// The window's own key state and clock, the context's defaults.
PasteKeys WindowPasteKeys();
double WindowClock();

class Dialog;

// A news item as drawn, made again only when the item changes.
struct ShownNewsItem {
  NewsItem item;
  std::string name, date;
};

struct UiContext {
  // ---- The edit boxes: shared by every box, so the blink goes on across
  // focus changes and one press of V pastes once whichever box has it.
  bool caretStarted = false;
  double caretInterval = 0.0;
  double caretNextToggle = 0.0;
  bool caretVisible = false;
  bool pasteLatch = false;
  // Where the widgets read the keys and the time; tests put their own.
  PasteKeyReader pasteKeys = WindowPasteKeys;
  WidgetClock clock = WindowClock;

  // ---- The login form.
  // Which field takes typing: 0 the user name, 1 the password. Chosen on
  // the form's first frame (the password when a user name was remembered),
  // then kept.
  int loginFocus = 0;
  bool loginFocusChosen = false;
  // The busy form shows what was sent: the login thread wipes the password
  // once its request is out, and its buffers are not ours to read meanwhile.
  std::string sentUser;
  size_t sentPasswordLength = 0;

  // ---- The main screen.
  // Set when the player pressed Play and the installed build is still the
  // published one; the loop then ends and the game starts. Never cleared.
  bool playRequested = false;
  // The Play check's outcome box is shown once, however many frames follow,
  // and acted on once answered.
  bool playOutcomeHandled = false;
  std::shared_ptr<Dialog> playDialog;
  bool surveyInOpened = false;
  std::vector<ShownNewsItem> shownNews;
  // The last status text received and what of it fits the line.
  std::string statusReceived, statusShown;
};
