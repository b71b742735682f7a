// Prints display adapter 0 as DXGI sees it, one "name=value" a line: a
// second way to Wine's graphics adapter beside the hardware report's
// Direct3D 9 (HardwareAdapter.cmake compares the two).
#include <dxgi.h>
#include <windows.h>

#include <cstdio>

int main() {
  IDXGIFactory* factory = nullptr;
  if (FAILED(CreateDXGIFactory(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory)))) return 1;
  IDXGIAdapter* adapter = nullptr;
  DXGI_ADAPTER_DESC desc = {};
  const bool ok = SUCCEEDED(factory->EnumAdapters(0, &adapter)) && SUCCEEDED(adapter->GetDesc(&desc));
  if (adapter) adapter->Release();
  factory->Release();
  if (!ok) return 1;
  char description[256] = {};
  WideCharToMultiByte(CP_ACP, 0, desc.Description, -1, description, sizeof description, nullptr, nullptr);
  std::printf("vendorId=%u\ndeviceId=%u\ndescription=%s\n", desc.VendorId, desc.DeviceId, description);
  return 0;
}
