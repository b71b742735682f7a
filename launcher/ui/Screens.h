// The login form and the main screen (Play, web links, server status and
// news), drawn over the background of the updater's step by the frame loop.
// They read the updater through View() and drive it only through its
// public commands: a login, the Play check, the login fields while no login
// runs. Window thread only.
#pragma once

#include "UiContext.h"
#include "Updater.h"
#include "Widgets.h"

struct TopLink {
  ScreenRect rect;  // both the hit area and where the highlight is drawn
  int image;        // RES_IMAGE_LINK*_HOVER
  const char* address;
};
constexpr int kTopLinkCount = 6;
extern const TopLink gTopLinks[kTopLinkCount];

// One frame of a screen, after its background; `view` is the frame's
// snapshot of the updater, `ui` what the screens keep between frames.
void DrawLoginScreen(UiContext& ui, CUpdater& updater, const CUpdater::Snapshot& view);
void DrawMainScreen(UiContext& ui, CUpdater& updater, const CUpdater::Snapshot& view);
// Parts of the main screen, drawn after it in this order.
void DrawServerStatus(UiContext& ui, const CUpdater::Snapshot& view);
void DrawNewsPanel(UiContext& ui, const CUpdater::Snapshot& view);
