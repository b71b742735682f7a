/*
 * Collects facts about the machine in the global gHWInfo and reports them to the backend from a
 * background thread once the last recorded report is 48 hours old. GatherHardwareInfo has to run
 * before StartHWReport, which sends nothing while the hardware id is zero. The thread works on its
 * own copy of the record and stamps the time in the user's settings only after the request
 * succeeded, so a failed report stays due. WaitForHWReport gives the thread a limited time to end.
 */
#include "HWInfo.h"

#include "BuildSettings.h"
#include "QXBackendAPI.h"
#include "r3d.h"
#include "r3dPlatform.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

HWInfo gHWInfo;

namespace {

constexpr char kReportTimeValue[] = "UpdaterTime1";
constexpr int64_t kReportPeriod = 48 * 3600;

uint32_t LittleEndian32(const unsigned char* p) {
  // Built byte by byte, so the result does not depend on the host's byte order: 01 02 03 04 gives
  // 0x04030201.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void ReadMachineId(HWInfo* info) {
  unsigned char address[8] = {};
  // Without an adapter address the id keeps its old value; if that is zero, StartHWReport sends no
  // report.
  if (r3dFirstAdapterAddress(address)) info->hardwareId = MachineIdFromAddress(address);
}

void ReadProcessor(HWInfo* info) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    // CPUID leaf 0 returns the twelve vendor letters in the order EBX, EDX, ECX, so d is copied
    // before c.
    std::memcpy(info->cpuVendor, &b, 4);
    std::memcpy(info->cpuVendor + 4, &d, 4);
    std::memcpy(info->cpuVendor + 8, &c, 4);
  }
  std::memset(info->cpuBrand, 0, sizeof(info->cpuBrand));
  // Yields 0 where extended leaves are not supported; the loop then breaks at once and the brand
  // stays empty.
  const unsigned highest = __get_cpuid_max(0x80000000u, nullptr);
  for (unsigned leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
    if (leaf > highest) break;
    __cpuid(leaf, a, b, c, d);
    const unsigned words[4] = {a, b, c, d};
    // Each of the three leaves holds 16 characters of the brand: leaf 0x80000003 lands at offset
    // 16, the last at 32.
    std::memcpy(info->cpuBrand + (leaf - 0x80000002u) * 16, words, 16);
  }
#else
  (void)info;
#endif
}

bool ReadFirstLine(const std::string& path, std::string* line) {
  std::string text;
  if (!r3dReadWholeFile(path.c_str(), &text, 1 << 20)) return false;
  *line = text.substr(0, text.find('\n'));
  return true;
}

// The rated clock of the first processor: cpufreq's maximum (kHz), else
// the clock /proc/cpuinfo shows.
uint32_t ReadClockMHz() {
  std::string line;
  if (ReadFirstLine("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", &line)) {
    const unsigned long long khz = std::strtoull(line.c_str(), nullptr, 10);
    // 3600000 kHz becomes 3600 MHz; text that is zero or no number falls through to /proc/cpuinfo.
    if (khz) return static_cast<uint32_t>(khz / 1000);
  }
  std::string cpuinfo;
  if (!r3dReadWholeFile("/proc/cpuinfo", &cpuinfo, 16 << 20)) return 0;
  for (size_t at = cpuinfo.find("cpu MHz"); at != std::string::npos; at = cpuinfo.find("cpu MHz", at + 1)) {
    // Only a match at the start of a line is the field's name; one in the middle of other text is
    // skipped.
    if (at != 0 && cpuinfo[at - 1] != '\n') continue;
    const size_t colon = cpuinfo.find(':', at);
    if (colon != std::string::npos)
      return static_cast<uint32_t>(std::strtod(cpuinfo.c_str() + colon + 1, nullptr));
  }
  return 0;
}

void ReadOsVersion(HWInfo* info) {
  std::string release;
  if (!r3dKernelRelease(&release)) return;
  int major = 0, minor = 0, patch = 0;
  // Parts that do not parse stay 0: "6.8.0-45-generic" gives 6.8.0, and "6.8" also gives 6.8.0.
  std::sscanf(release.c_str(), "%d.%d.%d", &major, &minor, &patch);
  std::snprintf(info->osVersion, sizeof(info->osVersion), "%d.%d.%d", major, minor, patch);
}

bool ReadHex(const std::string& path, uint32_t* out) {
  std::string line;
  if (!ReadFirstLine(path, &line)) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(line.c_str(), &end, 16);
  // No digit was consumed, so the caller's value is left untouched. Base 16 also accepts a leading
  // "0x".
  if (end == line.c_str()) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

r3dThread gReportThread;

}  // namespace

uint64_t MachineIdFromAddress(const unsigned char address[8]) {
  const uint32_t low = LittleEndian32(address) ^ gMachineIdMaskLow;
  // Only the low 16 bits of the upper half are masked; address bytes 6 and 7 reach the top of the
  // id unchanged.
  const uint32_t high = LittleEndian32(address + 4) ^ (gMachineIdMaskHigh & 0xFFFFu);
  return uint64_t(high) << 32 | low;
}

void MapDisplayFacts(const HWDisplayFacts& display, HWInfo* info) {
  info->screenWidth = display.width;
  info->screenHeight = display.height;
  info->d3d9Flags = 0;
  info->d3d11Level = 900;
  // With no render driver at all the "no API" flag stands alone, and the level stays at 900.
  if (!display.anyRenderDriver) {
    info->d3d9Flags = HW_D3D9_NO_API;
    return;
  }
  if (!display.hardwareDriver) info->d3d9Flags |= HW_D3D9_PS_BELOW_3 | HW_D3D9_VS_BELOW_3 | HW_D3D9_NO_HW_TNL;
  if (!display.targetDriver) info->d3d9Flags |= HW_D3D9_NO_DEVICE;
  if (display.hardwareDriver) {
    r3dLogWrite("Checking for D3D11\n");
    // Level 1100 needs a hardware driver that also supports the target; a software driver leaves
    // it at 900.
    if (display.hardwareTargetDriver) info->d3d11Level = 1100;
  }
}

bool ReadGraphicsAdapter(const char* drmRoot, HWInfo* info) {
  std::vector<std::string> names, cards;
  r3dListFolder(drmRoot, &names);
  for (const std::string& name : names) {
    const char* n = name.c_str();
    // "card0", not "card0-HDMI-A-1" (a connector) or "renderD128".
    if (std::strncmp(n, "card", 4) == 0 && n[4] && std::strspn(n + 4, "0123456789") == std::strlen(n + 4))
      cards.push_back(name);
  }
  // Sorted by number, since text order would put "card10" before "card2". The filter above
  // admitted only digits after "card", so atoi reads the whole rest.
  std::sort(cards.begin(), cards.end(), [](const std::string& a, const std::string& b) {
    return std::atoi(a.c_str() + 4) < std::atoi(b.c_str() + 4);
  });
  for (const std::string& card : cards) {
    const std::string device = std::string(drmRoot) + "/" + card + "/device";
    uint32_t vendor = 0, id = 0;
    // Both ids must be readable before anything is stored, so a skipped card leaves no half-filled
    // record.
    if (!ReadHex(device + "/vendor", &vendor) || !ReadHex(device + "/device", &id)) continue;
    info->gpuVendorId = vendor;
    info->gpuDeviceId = id;
    std::string target, name = "unknown";
    // The driver's name is the last part of the link target; without a slash, rfind's npos plus 1
    // wraps to 0 and the whole target is used.
    if (r3dReadLinkTarget((device + "/driver").c_str(), &target)) name = target.substr(target.rfind('/') + 1);
    std::snprintf(info->gpuDescription, sizeof(info->gpuDescription), "%s", name.c_str());
    return true;
  }
  return false;
}

void GatherHardwareInfo(const HWDisplayFacts& display) {
  HWInfo& info = gHWInfo;
  ReadMachineId(&info);
  ReadProcessor(&info);
  uint32_t mhz = 0;
  info.cpuMHz = r3dProcessorRatedMHz(&mhz) ? mhz : ReadClockMHz();
  // Bytes to KiB; the 32-bit field can hold totals just below 4 TiB.
  info.totalMemKB = static_cast<uint32_t>(r3dTotalMemoryBytes() >> 10);
  MapDisplayFacts(display, &info);
  if (display.anyRenderDriver) {
    std::string description;
    if (r3dDisplayAdapter(&info.gpuVendorId, &info.gpuDeviceId, &description))
      std::snprintf(info.gpuDescription, sizeof(info.gpuDescription), "%s", description.c_str());
    else
      ReadGraphicsAdapter("/sys/class/drm", &info);
  }
  ReadOsVersion(&info);
}

bool IsHWReportDue(int64_t now) {
  r3dSettingsStore store;
  uint64_t last = 0;
  // Settings that cannot be loaded, or that hold no time yet, count as due.
  if (!store.Load(gUserFolder) || !store.GetU64(kReportTimeValue, &last)) return true;
  // Signed, as the stored value is a time: one in the future (a clock set
  // back) is not due until the clock has passed it by the period. The
  // distance is taken only once the stored time is not after now, where it
  // fits in 64 unsigned bits; stored + period would overflow for a value
  // edited to near 2^63.
  const int64_t stored = static_cast<int64_t>(last);
  // The period is 172800 seconds: a report stored exactly that long ago is due, one stored 172799
  // seconds ago is not.
  return stored <= now &&
         static_cast<uint64_t>(now) - static_cast<uint64_t>(stored) >= static_cast<uint64_t>(kReportPeriod);
}

void AddHWReportFields(const HWInfo& info, CkHttpRequest& req) {
  char n[32];
  auto add = [&req](const char* name, const char* value) { req.AddParam(name, value); };
  auto addUnsigned = [&](const char* name, unsigned long long v) {
    std::snprintf(n, sizeof(n), "%llu", v);
    add(name, n);
  };
  auto addInt = [&](const char* name, long long v) {
    std::snprintf(n, sizeof(n), "%lld", v);
    add(name, n);
  };
  // Sent as a signed decimal, so an id with its top bit set appears as a negative number.
  addInt("r00", static_cast<int64_t>(info.hardwareId));
  add("r10", info.cpuVendor);
  add("r11", info.cpuBrand);
  addInt("r12", static_cast<int32_t>(info.cpuMHz));
  // KiB as an unsigned count: 2 TiB and more stays positive.
  addUnsigned("r13", info.totalMemKB);
  addInt("r20", info.screenWidth);
  addInt("r21", info.screenHeight);
  addInt("r22", static_cast<int32_t>(info.d3d9Flags));
  addInt("r23", static_cast<int32_t>(info.gpuVendorId));
  addInt("r24", static_cast<int32_t>(info.gpuDeviceId));
  add("r25", info.gpuDescription);
  addInt("r26", info.d3d11Level);
  add("r30", info.osVersion);
}

bool HWReportThread(const HWInfo& info, int64_t now, const char* server) {
  QXBackendAPI api("api_ReportHWInfo.aspx");
  if (server) api.SetServer(server);
  api.AddSessionInfo(info.CustomerID, info.SessionID);
  AddHWReportFields(info, api.req_);
  // Returning before the time is stored keeps a failed report due for the next start.
  if (!api.Issue()) return false;
  r3dSettingsStore store;
  store.Load(gUserFolder);
  store.SetU64(kReportTimeValue, static_cast<uint64_t>(now));
  return store.Save();
}

bool StartHWReport(int customerID, int sessionID, const char* server) {
  // The session is recorded even when no report follows. False therefore covers a missing machine
  // id, a report not yet due and a thread that did not start.
  gHWInfo.CustomerID = customerID;
  gHWInfo.SessionID = sessionID;
  if (gHWInfo.hardwareId == 0 || !IsHWReportDue(static_cast<int64_t>(std::time(nullptr)))) return false;
  // Both the record and the server name are captured by value: the thread may outlive this call
  // and the caller's string. An empty host stands for a null server, which keeps the API's
  // default.
  const HWInfo info = gHWInfo;
  const std::string host = server ? server : "";
  return gReportThread.Start([info, host] {
    HWReportThread(info, static_cast<int64_t>(std::time(nullptr)), host.empty() ? nullptr : host.c_str());
  });
}

void WaitForHWReport(int ms) {
  if (!gReportThread.IsStarted()) return;
  // The deadline uses the steady clock, so a change of the system time neither shortens nor
  // stretches the wait.
  if (!gReportThread.JoinUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)))
    r3dLogWrite("The hardware report did not end in time; it is cut off\n");
}
