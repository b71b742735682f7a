// The terminal the launcher was started from.
#include "r3dPlatform.h"

#include <cstdio>
#include <unistd.h>

bool r3dStdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void r3dSetConsoleTitle(const char* title) {
  if (!r3dStdoutIsTerminal()) return;
  std::printf("\033]0;%s\007", title);
  std::fflush(stdout);
}
