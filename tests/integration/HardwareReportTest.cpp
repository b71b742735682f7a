// The hardware report against the development account service: what is
// sent, in which order, and when the 48 hours count as passed.
#include "AccountService.h"
#include "BuildSettings.h"
#include "FaultServer.h"
#include "HWInfo.h"
#include "LogCapture.h"
#include "QXLoginHelper.h"
#include "r3dPlatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using ::testing::HasSubstr;

namespace {

// The clock is passed into the calls under test as a number, so the 48 hour edge can be checked to
// the second whatever the real time is.
constexpr int64_t kNow = 1800000000;
constexpr int64_t kHour = 3600;

// Each test starts with a settings folder of its own, a running account service with one account,
// and a HWInfo that carries a live session, so a report fails only when the test makes it fail.
class HardwareReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the login and before any settings are loaded or saved, so that the stored report
    // time comes from this test alone and not from the user running it.
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ASSERT_TRUE(accounts_.Started());
    ASSERT_EQ(accounts_.Tool({"add", "alice"}, "right\n").exitCode, 0);
    QXLoginHelper login;
    login.SetServer(accounts_.Host());
    std::strcpy(login.username, "alice");
    std::strcpy(login.passwd, "right");
    // A real login is needed because the service checks the session sent with a report; made-up
    // numbers would be refused.
    login.DoLogin();
    ASSERT_EQ(login.loginAnswerCode, QXLoginHelper::ANS_Ok);
    info_.CustomerID = login.CustomerID;
    info_.SessionID = login.SessionID;
    // 2^64 minus this value is 81985529216486896, so the field r00 has to read -81985529216486896.
    info_.hardwareId = 0xFEDCBA9876543210ull;  // negative as a signed number
    std::strcpy(info_.cpuVendor, "GenuineIntel");
    std::strcpy(info_.cpuBrand, "  Brand CPU");
    info_.cpuMHz = 3400;
    // 0x90000000 is 2415919104, above the signed 32-bit maximum of 2147483647. Printed as a signed
    // number it would come out negative in r13.
    info_.totalMemKB = 0x90000000u;  // past 2 TiB
    info_.screenWidth = 1920;
    info_.screenHeight = 1080;
    info_.d3d9Flags = HW_D3D9_NO_DEVICE;
    info_.gpuVendorId = 0x8086;
    info_.gpuDeviceId = 0x3e92;
    std::strcpy(info_.gpuDescription, "i915");
    info_.d3d11Level = 1100;
    std::strcpy(info_.osVersion, "6.1.0");
  }
  std::string Reports() {
    mt::ProcResult r = accounts_.Tool({"reports"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  // A negative time wraps to a huge unsigned value here, which the last case of the 48 hour test
  // relies on. The ASSERT ends only this helper, not the test that called it.
  void SetLastReport(int64_t when) {
    r3dSettingsStore store;
    store.Load(gUserFolder);
    store.SetU64("UpdaterTime1", static_cast<uint64_t>(when));
    ASSERT_TRUE(store.Save());
  }
  bool LastReport(uint64_t* when) {
    r3dSettingsStore store;
    return store.Load(gUserFolder) && store.GetU64("UpdaterTime1", when);
  }

  // Declared before the service so that it is destroyed after it.
  mt::TempDir dir_;
  mt::AccountService accounts_;
  HWInfo info_;
};

TEST_F(HardwareReportTest, FieldsGoInOrderInTheirTextForms) {
  CkHttpRequest req;
  // The body is compared whole, so a change of order, name or number base shows. The ids go out in
  // decimal: 0x8086 as 32902 and 0x3e92 as 16018. The two leading spaces of the CPU brand stay, as
  // two plus signs.
  AddHWReportFields(info_, req);
  EXPECT_EQ(req.FormBody(), "r00=-81985529216486896&r10=GenuineIntel&r11=++Brand+CPU&r12=3400&r13=2415919104"
                            "&r20=1920&r21=1080&r22=32&r23=32902&r24=16018&r25=i915&r26=1100&r30=6.1.0");
}

TEST_F(HardwareReportTest, TheFirstReportIsRecordedAndItsTimeKept) {
  uint64_t when = 0;
  ASSERT_TRUE(IsHWReportDue(kNow));
  ASSERT_TRUE(HWReportThread(info_, kNow, accounts_.Host().c_str()));
  ASSERT_TRUE(LastReport(&when));
  EXPECT_EQ(when, static_cast<uint64_t>(kNow));
  const std::string printed = Reports();
  EXPECT_NE(printed.find("  r00=-81985529216486896\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("  r13=2415919104\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("  r26=1100\n"), std::string::npos) << printed;
}

TEST_F(HardwareReportTest, AFailedReportLeavesTheTimeAsItWas) {
  // 49 hours is already past the limit, so the report must still be due after both failures.
  SetLastReport(kNow - 49 * kHour);
  HWInfo stale = info_;
  // Flipping one bit gives a different session number whatever the login returned.
  stale.SessionID ^= 1;  // the service refuses the session
  EXPECT_FALSE(HWReportThread(stale, kNow, accounts_.Host().c_str()));
  EXPECT_FALSE(HWReportThread(info_, kNow, "localhost:1"));  // nobody there
  uint64_t when = 0;
  ASSERT_TRUE(LastReport(&when));
  EXPECT_EQ(when, static_cast<uint64_t>(kNow - 49 * kHour));
  EXPECT_TRUE(IsHWReportDue(kNow));
  EXPECT_EQ(Reports(), "");
}

// A service that answers just above the speed floor: the report ends at the
// request's time limit, fails, and leaves the time for the next start.
TEST_F(HardwareReportTest, ATrickledAnswerEndsAtTheTimeLimitAndRecordsNothing) {
  SetLastReport(kNow - 49 * kHour);
  mt::FaultServer server(
      [](const mt::FaultRequest&) {
        return mt::FaultReply::Trickle(200, "Content-Length: 1000000\r\n", gHttpLowSpeedLimit * 11 / 10);
      },
      mt::FaultServer::TLS);
  mt::LogCapture log;
  EXPECT_FALSE(HWReportThread(info_, kNow, ("localhost:" + std::to_string(server.Port())).c_str()));
  uint64_t when = 0;
  ASSERT_TRUE(LastReport(&when));
  EXPECT_EQ(when, static_cast<uint64_t>(kNow - 49 * kHour));
  EXPECT_TRUE(IsHWReportDue(kNow));
  EXPECT_THAT(log.Messages(),
              HasSubstr("QX_API: http timeout\nQX_API: no whole answer within the request's time limit of " +
                        std::to_string(gHttpRequestTimeLimit) + " s\n"));
  // One request means the timed-out report was not sent again within the call.
  ASSERT_EQ(server.Received().size(), 1u);
  EXPECT_EQ(server.Received()[0].target, "/api/api_ReportHWInfo.aspx");
}

TEST_F(HardwareReportTest, DueAfterFortyEightHours) {
  // The limit itself counts as passed: exactly 48 hours (172800 s) is due, one second less is not.
  // A stored time 10 hours ahead must not be due, which a plain unsigned subtraction would get
  // wrong by wrapping to a huge age.
  struct Case {
    int64_t last;
    bool due;
  } cases[] = {
      {kNow - 47 * kHour, false},     {kNow - 48 * kHour, true},
      {kNow - 48 * kHour + 1, false}, {kNow + 10 * kHour, false},  // a clock set back
      {-kHour * 100, true},                                        // stored as a huge unsigned number
  };
  for (const Case& c : cases) {
    SetLastReport(c.last);
    EXPECT_EQ(IsHWReportDue(kNow), c.due) << c.last;
  }
}

}  // namespace
