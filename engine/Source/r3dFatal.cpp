// Fatal errors and assertions.
#include "r3d.h"
#include "r3dPlatform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
// Holds at most 4095 characters and the NUL; r3dLastFatalText hands out this buffer itself, so a
// later fatal error changes what its callers see.
char gErrorText[4096];
std::atomic<r3dFatalHandler> gFatalHandler{nullptr};
std::atomic<r3dHideWindowHook> gHideWindow{nullptr};
}  // namespace

void r3dSetFatalHandler(r3dFatalHandler handler) { gFatalHandler.store(handler); }
void r3dSetHideWindowHook(r3dHideWindowHook hook) { gHideWindow.store(hook); }
const char* r3dLastFatalText() { return gErrorText; }

void r3dFatal(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(gErrorText, sizeof(gErrorText), fmt, args);
  va_end(args);

  // Logged before the hook, the box and the handler run, so the message is already flushed to the
  // log if one of them fails.
  r3dLogWrite("!!! ERROR: %s\n", gErrorText);
  r3dLogWrite("... exiting\n");

  if (r3dHideWindowHook hide = gHideWindow.load()) hide();
  if (r3dIsDebuggerAttached())
    r3dBreakIntoDebugger();
  else
    r3dMessageBox(gErrorText, "Error!", R3D_MB_OK);

  // The crash reporter takes over from here: it writes the dump, tells the
  // user and ends the process.
  if (r3dFatalHandler handler = gFatalHandler.load()) handler();
  // Reached only when no handler is set or the handler returns.
  std::fflush(stdout);
  r3dExitNow(1);
}

void r3dAssertFailed(const char* expr, const char* file, int line) {
  r3dLogWrite("!!! r3d_assert '%s' at %s line %d\n", expr, file, line);
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
  // std::abort need not flush stdio buffers, so pending console output is pushed out first.
  std::fflush(stdout);
  std::abort();
}
