// Debugger detection and the debugger output channel (Win32).
#include "r3dPlatform.h"

#include "Win32Util.h"

bool r3dIsDebuggerAttached() { return IsDebuggerPresent() != 0; }

void r3dDebugOutput(const char* text) {
  // Without a debugger the text would go nowhere: not even converted then.
  if (!IsDebuggerPresent()) return;
  const std::wstring w = r3dWin32::Widen(text);
  OutputDebugStringW(w.c_str());
}

void r3dBreakIntoDebugger() { DebugBreak(); }
