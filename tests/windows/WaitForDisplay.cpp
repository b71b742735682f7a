// Waits until Wine shows a display device attached to the desktop, and
// prints nothing. A fresh Wine's desktop process fills in the display
// devices as it starts; a program that asks for the Direct3D adapter before
// that sees none, so the adapter check's first program waits for them.
#include <windows.h>

namespace {

bool WaitForDisplayDevice() {
  GetDesktopWindow();
  for (int tries = 0; tries < 600; ++tries) {  // the limit only stops a Wine that never gets there
    DISPLAY_DEVICEW device = {};
    device.cb = sizeof device;
    for (DWORD n = 0; EnumDisplayDevicesW(nullptr, n, &device, 0); ++n)
      if (device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) return true;
    Sleep(50);
  }
  return false;
}

}  // namespace

int main() { return WaitForDisplayDevice() ? 0 : 1; }
