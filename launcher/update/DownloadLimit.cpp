/*
 * Settles the download rate limit from the command line or the stored settings and hands it to the
 * shared rate limiter. ChooseDownloadLimit only decides, from the arguments and settings it is
 * given; ApplyDownloadLimit loads both, logs the outcome and sets the limit. LogDownloadLimitUse
 * later reads the same limiter back, so it tells something only once downloads have run.
 */
#include "DownloadLimit.h"

#include "BuildSettings.h"
#include "HttpDownload.h"
#include "LauncherProcess.h"
#include "r3d.h"

#include <algorithm>
#include <cstring>

namespace {

// Digits only, no sign or blank, and no more than the highest limit.
bool ParseKiB(const char* text, uint64_t* out) {
  // Null is what a switch at the end of the command line passes in. Ten digits come to 9999999999
  // at most, so the sum below cannot overflow 64 bits.
  if (!text || !*text || std::strlen(text) > 10) return false;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (v > kMaxDownloadLimitKiB) return false;
  *out = v;
  return true;
}

}  // namespace

DownloadLimitChoice ChooseDownloadLimit(int argc, const char* const* argv, const r3dSettingsStore& settings) {
  DownloadLimitChoice choice;
  bool fromSwitch = false;
  // The last usable switch wins and clears the note of a bad one before it. A bad one after it
  // leaves the rate alone and only adds a note.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], kDownloadLimitSwitch) != 0) continue;
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    uint64_t kib = 0;
    if (ParseKiB(value, &kib)) {
      choice.kibPerSecond = kib;
      choice.from = "command line";
      choice.note.clear();
      fromSwitch = true;
    } else {
      choice.note =
          std::string(kDownloadLimitSwitch) + " needs a rate in KiB/s, not '" + (value ? value : "") + "'";
    }
  }
  uint64_t stored = 0;
  // A rate of 0 on the command line counts as given, so it lifts a stored limit for this run.
  if (!fromSwitch && settings.GetU64(kDownloadLimitSetting, &stored)) {
    // A stored rate that is too high is lowered to the maximum, whereas one on the command line is
    // refused.
    choice.kibPerSecond = std::min(stored, kMaxDownloadLimitKiB);
    choice.from = "settings";
  }
  if (choice.kibPerSecond == 0) {
    // Zero means no limit, so a stored 0 names no source.
    choice.from = fromSwitch ? choice.from : "";
  } else if (choice.kibPerSecond < kMinDownloadLimitKiB) {
    choice.note = "a download limit below " + std::to_string(kMinDownloadLimitKiB) + " KiB/s is raised to it";
    choice.kibPerSecond = kMinDownloadLimitKiB;
  }
  return choice;
}

void ApplyDownloadLimit() {
  int argc = 0;
  ArgList args = SplitKeptCommandLine(&argc);
  r3dSettingsStore settings;
  settings.Load(gUserFolder);
  const DownloadLimitChoice choice = ChooseDownloadLimit(argc, args.get(), settings);
  if (!choice.note.empty()) r3dLogWrite("%s\n", choice.note.c_str());
  // The limiter counts in bytes: 512 KiB/s becomes 524288.
  DownloadRateLimiter().SetLimit(choice.kibPerSecond * 1024);
  if (choice.kibPerSecond != 0)
    r3dLogWrite("Download rate limit: %llu KiB/s (%s)\n",
                static_cast<unsigned long long>(choice.kibPerSecond), choice.from);
}

void LogDownloadLimitUse() {
  const RateLimiter& limiter = DownloadRateLimiter();
  if (limiter.Limit() == 0) return;
  r3dLogWrite("Download rate limit: %llu bytes received within %llu KiB/s\n",
              static_cast<unsigned long long>(limiter.Taken()),
              static_cast<unsigned long long>(limiter.Limit() / 1024));
}
