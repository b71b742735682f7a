// Gathers the hardware report as the windowed start does and prints its
// fields, one "name=value" a line, for HardwareReport.cmake to compare with
// what Wine's own tools and the host say. The display facts are the window
// layer's (the same code on every system), so a plain set is given here.
#include "HWInfo.h"
#include "r3dPlatform.h"

#include <cinttypes>
#include <cstdio>

int main() {
  HWDisplayFacts display;
  display.width = 1024;
  display.height = 768;
  display.anyRenderDriver = true;
  display.hardwareDriver = true;
  display.hardwareTargetDriver = true;
  display.targetDriver = true;
  GatherHardwareInfo(display);
  unsigned char address[8] = {};
  const bool adapter = r3dFirstAdapterAddress(address);
  const HWInfo& i = gHWInfo;
  std::printf("address=");
  for (int b = 0; adapter && b < 6; ++b) std::printf(b ? ":%02x" : "%02x", address[b]);
  std::printf("\nhardwareId=%" PRIu64 "\ncpuVendor=%s\ncpuBrand=%s\ncpuMHz=%u\ntotalMemKB=%u\n", i.hardwareId,
              i.cpuVendor, i.cpuBrand, i.cpuMHz, i.totalMemKB);
  std::printf("screen=%dx%d\ngpuVendorId=%u\ngpuDeviceId=%u\ngpuDescription=%s\nosVersion=%s\n",
              i.screenWidth, i.screenHeight, i.gpuVendorId, i.gpuDeviceId, i.gpuDescription, i.osVersion);
  return 0;
}
