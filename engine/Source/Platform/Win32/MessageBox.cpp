// Message boxes on Windows: the window layer's presenter once it has
// installed one, before that Windows' own box (MessageBoxW), which needs no
// window of the program's. Console mode keeps to its console: the line
// alone, as on Linux, so that an unattended console run never waits for a
// click. The line also goes to stderr and the log whenever Windows' box is
// shown, and Windows' box is skipped where the process has no desktop to
// show it on (MessageBoxW fails at once there).
#include "Win32Util.h"
#include "r3d.h"
#include "r3dPlatform.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<r3dMessageBoxPresenter> gPresenter{nullptr};

void WriteLine(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
  r3dLogWrite("%s: %s\n", caption, text);
}

// The box's own flags are Windows' values; only the buttons and the icon
// are passed on.
int ShowWindowsBox(const char* text, const char* caption, unsigned flags) {
  const std::wstring wideText = r3dWin32::Widen(text);
  const std::wstring wideCaption = r3dWin32::Widen(caption);
  const UINT type = (flags & (MB_TYPEMASK | MB_ICONMASK)) | MB_SETFOREGROUND | MB_TASKMODAL;
  return MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), type);
}
}  // namespace

void r3dSetMessageBoxPresenter(r3dMessageBoxPresenter presenter) { gPresenter.store(presenter); }
bool r3dHasMessageBoxPresenter() { return gPresenter.load() != nullptr; }

int r3dMessageBox(const char* text, const char* caption, unsigned flags) {
  if (r3dMessageBoxPresenter present = gPresenter.load()) {
    int button = R3D_IDOK;
    if (present(text, caption, flags, &button)) return button;
  }
  WriteLine(text, caption);
  if (gLogToConsole) return R3D_IDOK;
  const int pressed = ShowWindowsBox(text, caption, flags);
  return pressed == IDCANCEL && (flags & MB_TYPEMASK) == MB_OKCANCEL ? R3D_IDCANCEL : R3D_IDOK;
}
