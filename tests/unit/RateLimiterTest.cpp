// The shared download budget, driven by a clock of the test's own, and the
// choice of the player's limit from the command line and the settings.
#include "DownloadLimit.h"
#include "RateLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(RateLimiterTest, OffLetsEverythingThroughAndStillCounts) {
  RateLimiter limiter;
  EXPECT_EQ(limiter.Take(1 << 20, 0.0), 0.0);
  EXPECT_EQ(limiter.Take(1 << 20, 0.0), 0.0);
  EXPECT_EQ(limiter.Taken(), 2u << 20);
  limiter.SetLimit(1000);
  limiter.SetLimit(0);
  EXPECT_EQ(limiter.Take(1 << 20, 0.0), 0.0);
}

// Connections that read whenever the limiter lets them, on a line far
// faster than the limit: together they get the limit, not each of them,
// and each gets a fair part of it.
TEST(RateLimiterTest, ConnectionsShareOneBudget) {
  constexpr uint64_t kLimit = 100 * 1024;
  constexpr uint64_t kPiece = 16 * 1024;
  constexpr double kEnd = 60.0;
  for (int connections : {1, 3}) {
    SCOPED_TRACE(connections);
    RateLimiter limiter;
    limiter.SetLimit(kLimit);
    std::vector<double> readyAt(connections, 0.0);
    std::vector<uint64_t> got(connections, 0);
    uint64_t total = 0;
    for (;;) {
      const auto next = std::min_element(readyAt.begin(), readyAt.end());
      const double now = *next;
      if (now >= kEnd) break;
      const size_t c = static_cast<size_t>(next - readyAt.begin());
      got[c] += kPiece;
      total += kPiece;
      const double wait = limiter.Take(kPiece, now);
      ASSERT_GE(wait, 0.0);
      readyAt[c] = now + wait;
      // Whatever the moment, no more came than the limit allows plus the
      // burst and the piece each connection takes before it is told to wait.
      // (One byte spares the rounding of the seconds.)
      ASSERT_LE(static_cast<double>(total),
                kLimit * (now + RateLimiter::kBurstSeconds) + connections * kPiece + 1);
    }
    EXPECT_GE(static_cast<double>(total), kLimit * kEnd - connections * kPiece);
    EXPECT_EQ(limiter.Taken(), total);
    for (uint64_t g : got) EXPECT_GE(g, total / connections * 9 / 10);
  }
}

TEST(RateLimiterTest, IdleTimeIsBankedOnlyForAShortBurst) {
  RateLimiter limiter;
  limiter.SetLimit(1000);
  EXPECT_NEAR(limiter.Take(1000, 0.0), 1.0 - RateLimiter::kBurstSeconds, 1e-9);
  // A hundred seconds idle buy no hundred seconds' worth at full speed.
  EXPECT_NEAR(limiter.Take(2000, 100.0), 2.0 - RateLimiter::kBurstSeconds, 1e-9);
  // And a limit set anew starts from now, not from the old bookings.
  limiter.Take(1000000, 200.0);
  limiter.SetLimit(4000);
  EXPECT_NEAR(limiter.Take(4000, 200.0), 1.0 - RateLimiter::kBurstSeconds, 1e-9);
}

TEST(DownloadLimitTest, SwitchWinsOverSettingAndBadValuesAreRefused) {
  struct Case {
    std::vector<const char*> args;
    int stored;  // -1: no setting
    uint64_t kib;
    const char* from;
    bool noted;
  };
  const Case cases[] = {
      {{}, -1, 0, "", false},
      {{"-cmdLine"}, 500, 500, "settings", false},
      {{"-downloadLimit", "300"}, 500, 300, "command line", false},
      {{"-downloadLimit", "0"}, 500, 0, "command line", false},  // off for this run
      {{"-downloadLimit", "300", "-downloadLimit", "200"}, -1, 200, "command line", false},
      {{"-downloadLimit", "fast"}, 500, 500, "settings", true},
      {{"-downloadLimit", "-5"}, -1, 0, "", true},
      {{"-downloadLimit", "+5"}, -1, 0, "", true},
      {{"-downloadLimit", " 5"}, -1, 0, "", true},
      {{"-downloadLimit", "99999999999"}, -1, 0, "", true},
      {{"-downloadLimit"}, -1, 0, "", true},
      {{"-downloadLimit", "5"}, -1, kMinDownloadLimitKiB, "command line", true},
      {{}, 3, kMinDownloadLimitKiB, "settings", true},
      {{"-downloadlimit", "300"}, -1, 0, "", false},  // switches are case-sensitive
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* a : c.args) shown.append(a).append(" ");
    SCOPED_TRACE(shown + "/ setting " + std::to_string(c.stored));
    r3dSettingsStore settings;
    if (c.stored >= 0) settings.SetU64(kDownloadLimitSetting, static_cast<uint64_t>(c.stored));
    const DownloadLimitChoice choice =
        ChooseDownloadLimit(static_cast<int>(c.args.size()), c.args.data(), settings);
    EXPECT_EQ(choice.kibPerSecond, c.kib);
    EXPECT_STREQ(choice.from, c.from);
    EXPECT_EQ(!choice.note.empty(), c.noted) << choice.note;
  }
  // A setting of the wrong type is no limit.
  r3dSettingsStore settings;
  settings.SetString(kDownloadLimitSetting, "300");
  EXPECT_EQ(ChooseDownloadLimit(0, nullptr, settings).kibPerSecond, 0u);
}

}  // namespace
