// The login form and the main screen (Play, web links, server status and
// news), drawn over the background of the updater's step by the frame loop.
// They read the updater through View() and drive it only through its
// public commands: a login, the Play check, the login fields while no login
// runs. Window thread only.
#pragma once

#include "Updater.h"
#include "Widgets.h"

// Which login field takes typing: 0 the user name, 1 the password. Chosen on
// the first frame of the login form (the password when a user name was
// remembered), then kept.
extern int gLoginFocus;

struct TopLink {
  ScreenRect rect;  // both the hit area and where the highlight is drawn
  int image;        // RES_IMAGE_LINK*_HOVER
  const char* address;
};
constexpr int kTopLinkCount = 6;
extern const TopLink gTopLinks[kTopLinkCount];

// One frame of a screen, after its background; `view` is the frame's
// snapshot of the updater.
void DrawLoginScreen(CUpdater& updater, const CUpdater::Snapshot& view);
void DrawMainScreen(CUpdater& updater, const CUpdater::Snapshot& view);
// Parts of the main screen, drawn after it in this order.
void DrawServerStatus(const CUpdater::Snapshot& view);
void DrawNewsPanel(const CUpdater::Snapshot& view);

// Forgets the focus choice, the opened survey and the Play outcome already
// handled, as at the start of a run (tests that draw several runs).
void ResetScreenState();
