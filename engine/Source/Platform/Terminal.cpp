// The terminal the launcher was started from.
#include "r3dPlatform.h"

#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

bool r3dStdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void r3dSetConsoleTitle(const char* title) {
  if (!r3dStdoutIsTerminal()) return;
  std::printf("\033]0;%s\007", title);
  std::fflush(stdout);
}

bool r3dOpenConsole() { return true; }

bool r3dReadSecretLine(char* out, size_t size) {
  if (size == 0) return false;
  termios saved = {};
  const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  // Byte by byte from the descriptor: stdio would buffer what follows the
  // line, and a copy of a secret would stay in its buffer.
  size_t n = 0;
  bool any = false;
  for (;;) {
    char c = 0;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n') {
      any = any || got > 0;
      break;
    }
    any = true;
    if (n + 1 < size) out[n++] = c;
  }
  if (n > 0 && out[n - 1] == '\r') --n;
  out[n] = 0;
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::printf("\n");
    std::fflush(stdout);
  }
  return any;
}
