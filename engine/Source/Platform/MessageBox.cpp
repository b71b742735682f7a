// Message boxes: a graphical presenter when the window layer has installed
// one, otherwise one line on stderr and in the log.
#include "r3d.h"
#include "r3dPlatform.h"

#include <cstdio>

namespace {
std::atomic<r3dMessageBoxPresenter> gPresenter{nullptr};
}

void r3dSetMessageBoxPresenter(r3dMessageBoxPresenter presenter) { gPresenter.store(presenter); }
bool r3dHasMessageBoxPresenter() { return gPresenter.load() != nullptr; }

int r3dMessageBox(const char* text, const char* caption, unsigned flags) {
  if (r3dMessageBoxPresenter present = gPresenter.load()) {
    int button = R3D_IDOK;
    if (present(text, caption, flags, &button)) return button;
  }
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
  r3dLogWrite("%s: %s\n", caption, text);
  return R3D_IDOK;
}
