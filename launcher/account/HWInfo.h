// The player's hardware profile, gathered once at the windowed start and
// reported to the account service after a login, at most once per 48 hours
// per user. The report is silent: a failure only means it is tried again at
// a later start.
#pragma once

#include "CkHttpRequest.h"

#include <cstdint>

struct HWInfo {
  int CustomerID = 0;  // copied from the login answer before the report starts
  int SessionID = 0;
  // Machine id from the first network adapter's address; 0 when it could
  // not be read (and always in console mode, which gathers nothing).
  uint64_t hardwareId = 0;
  char cpuVendor[32] = {};
  char cpuBrand[64] = {};
  uint32_t cpuMHz = 0;      // 0 when unknown
  uint32_t totalMemKB = 0;  // bytes >> 10, cut to 32 bits
  int screenWidth = 0;
  int screenHeight = 0;
  uint32_t d3d9Flags = 0;  // HW_D3D9_* problem bits, 0 when all is there
  uint32_t gpuVendorId = 0;
  uint32_t gpuDeviceId = 0;
  char gpuDescription[256] = {};
  int d3d11Level = 0;  // 900: none; 901..903, 1000, 1001, 1100
  char osVersion[32] = {};
};

extern HWInfo gHWInfo;

// The graphics abilities are told in the account service's terms, which
// come from Direct3D. On this system they are mapped from what the window
// layer reports of its render drivers (HWDisplayFacts):
//   HW_D3D9_NO_API       no render driver at all (nothing else is tested)
//   HW_D3D9_NO_CAPS      never: the drivers' abilities can always be read
//   HW_D3D9_PS_BELOW_3   no hardware driver (no programmable pipeline)
//   HW_D3D9_VS_BELOW_3   no hardware driver
//   HW_D3D9_NO_HW_TNL    no hardware driver
//   HW_D3D9_NO_DEVICE    no driver can draw into textures (the launcher's
//                        renderer refuses to start without)
//   d3d11Level 1100      a hardware driver that draws into textures, else 900
enum {
  HW_D3D9_NO_API = 1,
  HW_D3D9_NO_CAPS = 2,
  HW_D3D9_PS_BELOW_3 = 4,
  HW_D3D9_VS_BELOW_3 = 8,
  HW_D3D9_NO_HW_TNL = 16,
  HW_D3D9_NO_DEVICE = 32,
};

struct HWDisplayFacts {
  int width = 0;  // the primary display's size in pixels
  int height = 0;
  bool anyRenderDriver = false;
  bool hardwareDriver = false;        // a driver that is accelerated
  bool hardwareTargetDriver = false;  // ... and draws into textures
  bool targetDriver = false;          // any driver that draws into textures
};

// Fills gHWInfo from the system and `display`. Windowed start only, on the
// window thread, before any updater thread exists.
void GatherHardwareInfo(const HWDisplayFacts& display);

// Pieces of the gathering, given their inputs.
// The machine id of an adapter address (up to 8 bytes, the rest 0): bytes
// 0-3 and 4-7 as little-endian words, XORed with the build's masks.
uint64_t MachineIdFromAddress(const unsigned char address[8]);
void MapDisplayFacts(const HWDisplayFacts& display, HWInfo* info);
// The first graphics card below `drmRoot` ("/sys/class/drm"): its PCI
// vendor and device id and its driver's name as the description. False,
// fields untouched, when no card with PCI ids is there.
bool ReadGraphicsAdapter(const char* drmRoot, HWInfo* info);

// True when no successful report is recorded or the last one is at least
// 48 hours older than `now` (seconds since 1970; compared signed, so a
// stored time in the future waits until the clock passes it).
bool IsHWReportDue(int64_t now);
// The report's form fields, after the session, in the service's order.
void AddHWReportFields(const HWInfo& info, CkHttpRequest& req);
// Sends the report (to `server`, a host setting; null: the build's account
// host); on success records `now` as the last report's time.
bool HWReportThread(const HWInfo& info, int64_t now, const char* server = nullptr);

// The updater's step after the login: takes the login numbers and starts
// the report on a thread of its own when there is a machine id and a
// report is due. True when it started. `server` as for HWReportThread.
bool StartHWReport(int customerID, int sessionID, const char* server = nullptr);
// The end of a windowed run: waits up to `ms` for a report still running
// and gives it up after that (the process end cuts it off).
void WaitForHWReport(int ms);
