// The pieces of the hardware profile that do not depend on this machine.
#include "BuildSettings.h"
#include "HWInfo.h"
#include "TestSupport.h"
#include "r3dPlatform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <string>

namespace {

TEST(HardwareInfoTest, MachineIdIsTheAddressInTwoMaskedWords) {
  const unsigned char address[8] = {0x00, 0x1b, 0x21, 0x3c, 0x9a, 0x4f, 0, 0};
  const uint64_t id = MachineIdFromAddress(address);
  EXPECT_EQ(static_cast<uint32_t>(id), 0x3c211b00u ^ gMachineIdMaskLow);
  EXPECT_EQ(static_cast<uint32_t>(id >> 32), 0x4f9au ^ (gMachineIdMaskHigh & 0xFFFF));
}

TEST(HardwareInfoTest, RenderDriversMapToTheServiceCodes) {
  struct Case {
    HWDisplayFacts facts;
    uint32_t flags;
    int level;
  } cases[] = {
      {{800, 600, false, false, false, false}, HW_D3D9_NO_API, 900},
      {{800, 600, true, false, false, true},
       HW_D3D9_PS_BELOW_3 | HW_D3D9_VS_BELOW_3 | HW_D3D9_NO_HW_TNL,
       900},
      {{800, 600, true, true, false, false}, HW_D3D9_NO_DEVICE, 900},
      {{800, 600, true, true, true, true}, 0, 1100},
  };
  for (const Case& c : cases) {
    HWInfo info;
    MapDisplayFacts(c.facts, &info);
    EXPECT_EQ(info.d3d9Flags, c.flags);
    EXPECT_EQ(info.d3d11Level, c.level);
    EXPECT_EQ(info.screenWidth, 800);
    EXPECT_EQ(info.screenHeight, 600);
  }
}

TEST(HardwareInfoTest, TheFirstCardWithPciIdsIsTheAdapter) {
  mt::TempDir drm;
  // A connector and a card without PCI ids come first by name.
  mt::WriteTree(drm.path(), {{"card0-HDMI-A-1/status", "connected\n"},
                             {"card0/device/uevent", "virtual\n"},
                             {"card10/device/vendor", "0x1002\n"},
                             {"card10/device/device", "0x73bf\n"},
                             {"card2/device/vendor", "0x8086\n"},
                             {"card2/device/device", "0x3e92\n"},
                             {"drivers/i915/.keep", ""}});
  ASSERT_EQ(symlink("../../drivers/i915", (drm / "card2/device/driver").c_str()), 0);
  HWInfo info;
  ASSERT_TRUE(ReadGraphicsAdapter(drm.path().c_str(), &info));
  EXPECT_EQ(info.gpuVendorId, 0x8086u);
  EXPECT_EQ(info.gpuDeviceId, 0x3e92u);
  EXPECT_STREQ(info.gpuDescription, "i915");

  mt::TempDir empty;
  HWInfo none;
  EXPECT_FALSE(ReadGraphicsAdapter(empty.path().c_str(), &none));
  EXPECT_EQ(none.gpuVendorId, 0u);
  EXPECT_STREQ(none.gpuDescription, "");
}

// "UpdaterTime1" as the settings store keeps it, an unsigned count that a
// player may edit by hand, read as a signed time against `now`.
TEST(HardwareInfoTest, ReportIsDueByTheStoredTimeWhateverItHolds) {
  mt::TempDir dir;
  const std::string saved = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  constexpr int64_t kNow = 1800000000;
  constexpr int64_t kPeriod = 48 * 3600;
  struct Case {
    const char* name;
    uint64_t stored;
    bool due;
  } cases[] = {
      {"0: the first second of 1970", 0, true},
      {"now", static_cast<uint64_t>(kNow), false},
      {"exactly the period ago", static_cast<uint64_t>(kNow - kPeriod), true},
      {"a second short of the period", static_cast<uint64_t>(kNow - kPeriod + 1), false},
      {"in the future (a clock set back)", static_cast<uint64_t>(kNow + 3600), false},
      {"the largest signed time", 0x7FFFFFFFFFFFFFFFull, false},
      {"within the period of 2^63", 0x7FFFFFFFFFFFFFFFull - 1000, false},
      {"2^63, the smallest signed time", 0x8000000000000000ull, true},
      {"2^64-1, a second before 1970", 0xFFFFFFFFFFFFFFFFull, true},
  };
  for (const Case& c : cases) {
    r3dSettingsStore store;
    store.Load(gUserFolder);
    store.SetU64("UpdaterTime1", c.stored);
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(IsHWReportDue(kNow), c.due) << c.name;
  }
  // Far from 1970 either way, the distance does not overflow either.
  r3dSettingsStore store;
  store.Load(gUserFolder);
  store.SetU64("UpdaterTime1", 0x8000000000000000ull);
  ASSERT_TRUE(store.Save());
  EXPECT_TRUE(IsHWReportDue(0x7FFFFFFFFFFFFFFFll));
  store.SetU64("UpdaterTime1", 0x7FFFFFFFFFFFFFFFull);
  ASSERT_TRUE(store.Save());
  EXPECT_FALSE(IsHWReportDue(-0x7FFFFFFFFFFFFFFFll - 1));
  if (saved.empty())
    unsetenv("XDG_CONFIG_HOME");
  else
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
