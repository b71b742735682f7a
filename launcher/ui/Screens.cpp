#include "Screens.h"

#include "BuildSettings.h"
#include "Dialog.h"
#include "FrameLoop.h"
#include "Resources.h"
#include "Skin.h"
#include "r3dInput.h"
#include "r3dPlatform.h"
#include "r3dWindow.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

const TopLink gTopLinks[kTopLinkCount] = {
    {{139, 5, 130, 52}, RES_IMAGE_LINK0_HOVER, gLinkWeb},
    {{270, 5, 89, 52}, RES_IMAGE_LINK1_HOVER, gLinkForum},
    {{362, 5, 99, 52}, RES_IMAGE_LINK2_HOVER, gLinkForumNews},
    {{509, 5, 45, 52}, RES_IMAGE_LINK3_HOVER, gLinkVideo},
    {{555, 5, 48, 52}, RES_IMAGE_LINK4_HOVER, gLinkSocial1},
    {{608, 5, 48, 52}, RES_IMAGE_LINK5_HOVER, gLinkSocial2},
};

namespace {

constexpr ScreenRect kUserField{181, 357, 424, 24};
constexpr ScreenRect kPasswordField{181, 417, 424, 24};
constexpr ScreenRect kLoginHit{271, 483, 244, 51}, kLoginBox{165, 473, 455, 72};
constexpr const char* kCancel = "Cancel";
constexpr float kCancelY = 552;
// The link's colours on the login card. Lit, the link turns a deep rust
// that stands out from its resting red-brown and reads on the card's parchment
// (about 5:1 there; the lighter rose it once had all but vanished, near 1:1).
constexpr uint32_t kForgotColour = 0xFF8A4A4A, kForgotHover = 0xFF6E1C10;
constexpr ScreenRect kPlayHit{506, 521, 244, 61}, kPlayBox{489, 484, 276, 127};
// The Play button while it is not offered: its own picture, faded into the
// slot and without its colour's glow.
constexpr uint32_t kPlayGreyed = 0x70A0A0A0;
constexpr unsigned kUserMax = 64;
constexpr unsigned kPasswordMax = 32;
static_assert(kUserMax < QXLoginHelper::kTextSize && kPasswordMax < QXLoginHelper::kTextSize);

// The news columns: names from x 43 up to the dates, dates at x 667 inside
// the panel.
constexpr float kNewsNameX = 43, kNewsNameRight = 661, kNewsDateX = 667, kNewsDateRight = 750;
// Where the server status line may reach: short of the window's edge, and
// to the left no further than clear of the longest status text.
constexpr float kServerStatusRight = R3D_WINDOW_WIDTH - 6, kServerStatusLeftmost = 400;

// Texts from the server, made fit to draw on one line: every control
// character (C0, DEL, and C1 in UTF-8) becomes a blank, so a line break,
// tab or escape neither starts a line nor shows as a missing glyph.
std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += ' ';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The news items as drawn, made again only when an item changes.
const ShownNewsItem& ShownNews(UiContext& ui, size_t i, const NewsItem& item) {
  if (ui.shownNews.size() <= i) ui.shownNews.resize(i + 1);
  ShownNewsItem& shown = ui.shownNews[i];
  if (!(shown.item == item)) {
    shown.item = item;
    shown.name = gFontNews->FitText(Printable(item.name), kNewsNameRight - kNewsNameX);
    shown.date = gFontNews->FitText(Printable(item.date), kNewsDateRight - kNewsDateX);
  }
  return shown;
}

bool IsOnline(const std::string& status) { return strcasecmp(status.c_str(), "ONLINE") == 0; }

void StartLoginWith(UiContext& ui, CUpdater& updater, const CUpdater::LoginFields& f) {
  ui.sentUser = f.username;
  ui.sentPasswordLength = std::strlen(f.passwd);
  updater.StartLogin();
}

void DrawBusyForm(const UiContext& ui) {
  for (const ScreenRect& r : {kUserField, kPasswordField})
    Draw2DBox(r.x - 2, r.y - 2, r.w + 4, r.h + 4, 0x64000000);
  gFontText->PrintText(kUserField.x + 7, kUserField.y, 0xFF000000, "%s", ui.sentUser.c_str());
  gFontText->PrintText(kPasswordField.x + 7, kPasswordField.y + 4, 0xFF000000, "%s",
                       std::string(ui.sentPasswordLength, '*').c_str());
}

// The Login button held down while its login runs: the lit picture a pixel
// lower and dimmed, as a pressed key sits lower and in shadow.
void DrawPressedLogin() {
  DrawImage(Skin(RES_IMAGE_LOGIN_HOVER), kLoginBox.x, kLoginBox.y + 2, kLoginBox.w, kLoginBox.h, 0xFFA8A8A8);
}

// Cancel under the pressed button, or Escape: the request ends and the form
// comes back with the name as typed.
void DrawCancel(CUpdater& updater) {
  float w = 0, h = 0;
  gFontLink->GetTextExtent(kCancel, &w, &h);
  const float x = kLoginBox.x + (kLoginBox.w - w) / 2;
  bool cancel = TextLink(gFontLink, x, kCancelY, kCancel, 0xFFD6D6D6, 0xFFFFD800);
  // Escape is taken; whatever else was typed waits for the form as ever.
  r3dCharQueue kept;
  for (int c = 0; gCharQueue.Pop(&c);) {
    if (c == KEY_Escape)
      cancel = true;
    else
      kept.Push(c);
  }
  gCharQueue = kept;
  if (cancel) {
    r3dLogWrite("Login: cancel pressed\n");
    updater.CancelLogin();
  }
}

}  // namespace

void DrawLoginScreen(UiContext& ui, CUpdater& updater, const CUpdater::Snapshot& view) {
  if (view.loginAnswerCode == QXLoginHelper::ANS_Processing ||
      view.loginAnswerCode == QXLoginHelper::ANS_Ok) {
    DrawBusyForm(ui);
    DrawPressedLogin();
    if (view.loginAnswerCode == QXLoginHelper::ANS_Processing) DrawCancel(updater);
    return;
  }
  const CUpdater::LoginFields f = updater.EditLoginFields();

  if (*f.username && *f.passwd && HoverButton(nullptr, Skin(RES_IMAGE_LOGIN_HOVER), kLoginHit, kLoginBox)) {
    StartLoginWith(ui, updater, f);
    return;
  }
  if (TextLink(gFontLink, 492, 445, "Forgot Password ?", kForgotColour, kForgotHover))
    PostDialog({"Not implemented on server yet.", "Forgot Password ?", 0, {{"OK", DIALOG_Ok}}});

  if (*view.loginMessage) {
    Draw2DBox(230, 290, 331, 25, 0x96000000);
    gFontText->DrawTextBox(230, 290, 331, 25, 0xFFFF1A1A, view.loginMessage, R3D_TEXT_CENTRED);
  }

  if (!ui.loginFocusChosen) {
    ui.loginFocusChosen = true;
    ui.loginFocus = *f.username ? 1 : 0;
  }
  // A click moves the focus and drops what was typed for the other field.
  if (gMouseClicked & 1) {
    if (IsMouseOver(kUserField)) {
      ui.loginFocus = 0;
      gCharQueue.Reset();
    }
    if (IsMouseOver(kPasswordField)) {
      ui.loginFocus = 1;
      gCharQueue.Reset();
    }
  }

  int c = EditBox(ui, kUserField.x, kUserField.y, f.username, ui.loginFocus == 0, EDIT_Plain, kUserMax);
  if (c == KEY_Tab || (c == KEY_Enter && *f.username)) ui.loginFocus = 1;
  c = EditBox(ui, kPasswordField.x, kPasswordField.y, f.passwd, ui.loginFocus == 1, EDIT_Masked,
              kPasswordMax);
  if (c == KEY_Tab)
    ui.loginFocus = 0;
  else if (c == KEY_Enter && *f.passwd && *f.username)
    StartLoginWith(ui, updater, f);
}

void DrawMainScreen(UiContext& ui, CUpdater& updater, const CUpdater::Snapshot& view) {
  const bool offered = view.result == CUpdater::RES_Ok && IsOnline(view.serverStatus);
  switch (view.playCheck) {
    case CUpdater::PLAY_Idle:
      if (!offered) {
        // Not offered yet: the button stands greyed in its slot and takes
        // no click, rather than leaving the slot empty.
        DrawImage(Skin(RES_IMAGE_PLAY), kPlayBox.x, kPlayBox.y, kPlayBox.w, kPlayBox.h, kPlayGreyed);
      } else if (HoverButton(&Skin(RES_IMAGE_PLAY), Skin(RES_IMAGE_PLAY_HOVER), kPlayHit, kPlayBox)) {
        updater.StartPlayCheck();
      }
      break;
    case CUpdater::PLAY_Checking:
      // Pressed and waiting for the check: the button stays lit, takes no
      // click, and the status line tells the step.
      DrawImage(Skin(RES_IMAGE_PLAY_HOVER), 489, 484, 276, 127, 0xFFFFFFFF);
      break;
    case CUpdater::PLAY_Current:
      ui.playRequested = true;
      break;
    case CUpdater::PLAY_NewBuild:
      // Update brings the archive to the newer build in this window and
      // offers Play again at its end; Quit ends the run as it always did.
      if (!ui.playOutcomeHandled) {
        ui.playOutcomeHandled = true;
        r3dLogWrite("Play: a newer build is published\n");
        ui.playDialog = PostDialog({"There is new build available, please log in again",
                                    "Update required",
                                    R3D_MB_ICONWARNING,
                                    {{"Update", DIALOG_Update}, {"Quit", DIALOG_Quit}}});
      } else if (ui.playDialog && ui.playDialog->Answered()) {
        const bool update = ui.playDialog->Answer() == DIALOG_Update;
        ui.playDialog.reset();
        if (update && updater.UpdateToNewBuild())
          ui.playOutcomeHandled = false;
        else
          gQuitRequested = true;
      }
      DrawImage(Skin(RES_IMAGE_PLAY_HOVER), kPlayBox.x, kPlayBox.y, kPlayBox.w, kPlayBox.h, 0xFFFFFFFF);
      break;
    case CUpdater::PLAY_CheckFailed:
      // The failure alone: an unreachable server is no new build.
      if (!ui.playOutcomeHandled) {
        ui.playOutcomeHandled = true;
        r3dLogWrite("Play: the game build could not be checked\n");
        ui.playDialog = PostDialog({view.error, "Error", R3D_MB_ICONERROR, {{"OK", DIALOG_Ok}}});
      } else if (ui.playDialog && ui.playDialog->Answered()) {
        ui.playDialog.reset();
        gQuitRequested = true;
      }
      break;
  }

  for (const TopLink& link : gTopLinks)
    if (HoverButton(nullptr, Skin(link.image), link.rect, link.rect)) OpenWebPage(link.address);
}

void DrawServerStatus(UiContext& ui, const CUpdater::Snapshot& view) {
  constexpr float y = 591;
  if (view.serverInfoState == ServerInfo::STATE_None) {
    gFontText->PrintText(595, y, 0xFFD6D6D6, "Retrieving Server Status");
    return;
  }
  if (view.serverInfoState == ServerInfo::STATE_Failed || view.serverStatus.empty()) {
    gFontText->PrintText(607, y, 0xFFFF1F1F, "Server Status Unavailable");
    return;
  }
  const char* label = "Server Status:";
  float labelW = 0, valueW = 0, h = 0;
  gFontText->GetTextExtent(label, &labelW, &h);
  uint32_t colour = 0xFFFF7F27;
  std::string value;
  if (IsOnline(view.serverStatus)) {
    colour = 0xFF1FFF39;
    value = "ONLINE";
  } else if (strcasecmp(view.serverStatus.c_str(), "OFFLINE") == 0) {
    colour = 0xFFFF1F1F;
    value = "OFFLINE";
  } else {
    // A status text as received, on one line and no longer than the room
    // the line has once the label stands as far left as it may.
    if (ui.statusReceived != view.serverStatus) {
      ui.statusReceived = view.serverStatus;
      ui.statusShown = gFontText->FitText(Printable(ui.statusReceived),
                                          kServerStatusRight - kServerStatusLeftmost - labelW - 5);
    }
    value = ui.statusShown;
  }
  // Label at x 610 and value at x 709 where the face fits them; a wider
  // text moves the value past the label, and the pair left so it stays
  // inside the window.
  gFontText->GetTextExtent(value.c_str(), &valueW, &h);
  float labelX = 610, valueX = std::max(709.0f, labelX + labelW + 5.0f);
  const float shift = std::max(0.0f, valueX + valueW - kServerStatusRight);
  labelX -= shift;
  valueX -= shift;
  gFontText->PrintText(labelX, y, 0xFF99D0ED, "%s", label);
  gFontText->PrintText(valueX, y, colour, "%s", value.c_str());
}

void DrawNewsPanel(UiContext& ui, const CUpdater::Snapshot& view) {
  if (view.serverInfoState != ServerInfo::STATE_Fetched) return;
  if (!view.surveyInLink.empty() && !ui.surveyInOpened) {
    ui.surveyInOpened = true;
    OpenWebPage(view.surveyInLink.c_str());
  }
  for (size_t i = 0; i < view.news.size() && i < 5; ++i) {
    const NewsItem& item = view.news[i];
    const ShownNewsItem& shown = ShownNews(ui, i, item);
    const float y = 366.0f + 20.0f * static_cast<float>(i);
    gFontNews->PrintText(kNewsDateX, y, 0xFFF3B656, "%s", shown.date.c_str());
    if (TextLink(gFontNews, kNewsNameX, y, shown.name.c_str(), 0xFFFFFFFF, 0xFFFFD800) && !item.url.empty())
      OpenWebPage(item.url.c_str());
  }
}
