// Prints display adapter 0 as DXGI sees it, one "name=value" a line: a
// second way to Wine's graphics adapter beside the hardware report's
// Direct3D 9 (HardwareAdapter.cmake compares the two).
//   test_adapter_facts                      print the adapter
//   test_adapter_facts --wait-for-display   wait until Wine shows a display
//                                           device, print nothing
// A fresh Wine's desktop process fills in the display devices as it starts;
// a program that asks before that sees no adapter, so the comparison's
// first program waits for them.
#include <dxgi.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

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

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--wait-for-display") == 0) return WaitForDisplayDevice() ? 0 : 1;
  IDXGIFactory* factory = nullptr;
  // Now and then, with many Wines on one display, Wine's DXGI cannot make
  // its OpenGL context at once and refuses the factory
  // (DXGI_ERROR_UNSUPPORTED); it is asked again, a few times at most.
  HRESULT hr = E_FAIL;
  for (int tries = 0; tries < 10; ++tries) {
    hr = CreateDXGIFactory(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory));
    if (hr != DXGI_ERROR_UNSUPPORTED) break;
  }
  if (FAILED(hr)) {
    std::fprintf(stderr, "CreateDXGIFactory failed: 0x%lx\n", static_cast<unsigned long>(hr));
    return 1;
  }
  IDXGIAdapter* adapter = nullptr;
  DXGI_ADAPTER_DESC desc = {};
  hr = factory->EnumAdapters(0, &adapter);
  if (SUCCEEDED(hr)) hr = adapter->GetDesc(&desc);
  if (adapter) adapter->Release();
  factory->Release();
  if (FAILED(hr)) {
    std::fprintf(stderr, "adapter 0: 0x%lx\n", static_cast<unsigned long>(hr));
    return 1;
  }
  char description[256] = {};
  WideCharToMultiByte(CP_ACP, 0, desc.Description, -1, description, sizeof description, nullptr, nullptr);
  std::printf("vendorId=%u\ndeviceId=%u\ndescription=%s\n", desc.VendorId, desc.DeviceId, description);
  return 0;
}
