// The player's download rate limit, so that an update can run beside a game
// or a call: "-downloadLimit N" on the command line for one run, else the
// per-user setting "DownloadLimit"; N is in KiB/s (1024 bytes a second), 0
// or nothing for no limit, which is the default. It is one budget for all
// of the launcher's downloads together (DownloadRateLimiter), not one per
// connection.
#pragma once

#include "r3dPlatform.h"

#include <cstdint>
#include <string>

constexpr const char* kDownloadLimitSwitch = "-downloadLimit";
constexpr const char* kDownloadLimitSetting = "DownloadLimit";
// The lowest limit taken: below it the three workers' connections would
// each stay under the transfer floor (gHttpLowSpeedLimit, 1 KiB/s by
// default) and every block would time out; a lower value is raised to it.
constexpr uint64_t kMinDownloadLimitKiB = 16;
// The highest: far beyond any line, and its bytes still fit 64 bits.
constexpr uint64_t kMaxDownloadLimitKiB = 1ull << 32;

struct DownloadLimitChoice {
  uint64_t kibPerSecond = 0;  // 0: no limit
  const char* from = "";      // "command line", "settings" or "" (none set)
  std::string note;           // a value refused or raised, for the log; "" when none
};

// What the arguments and the settings say: the switch wins over the
// setting; a switch without a plain decimal value is refused (noted) and
// the setting applies.
DownloadLimitChoice ChooseDownloadLimit(int argc, const char* const* argv, const r3dSettingsStore& settings);

// Sets DownloadRateLimiter() from the kept command line and the per-user
// settings, with a log line when a limit is on.
void ApplyDownloadLimit();
// One log line of what the limit let through, when one is on.
void LogDownloadLimitUse();
