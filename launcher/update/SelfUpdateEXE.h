// The launcher's self-update.
//
// The old launcher (CUpdater's CheckForNewUpdater, IsNewUpdaterAvailable,
// DownloadNewUpdater, in SelfUpdateEXE.cpp) downloads the published build,
// checks its CRC-32 and its signature (LauncherSignature.h), writes it next
// to itself as "<own path>.new.exe" and starts it with the same command line
// in the same current directory, then ends. The copy, at start-up, sees from
// its own name that it is the downloaded launcher and renames itself over
// the old path (Linux allows replacing a running executable's name).
//
// The CUpdater steps, run by the updater's main thread (declared in
// Updater.h; each failure goes through FailUpdate and ends the sequence):
//   CheckForNewUpdater: fetches and parses vqupd.xml into newUpdater_; up to
//     10 attempts 3 s apart ("Checking for new updater (try %d)"). Fails with
//     the "Failed to connect to update server..." or "Failed to parse new
//     updater information" text.
//   IsNewUpdaterAvailable: newUpdater_.ver_ differs from gLauncherVersion in
//     any byte.
//   IsNewUpdaterRunning: the published file (by its CRC-32) is the one this
//     launcher runs from, so its descriptor names a version the file does
//     not carry; downloading it would restart the same program without end.
//     Logs it and says true.
//   DownloadNewUpdater: never returns. Fails at once, as a refused download
//     does, when IsNewUpdaterRunning. Downloads newUpdater_.url_ into
//     memory (10 attempts 3 s apart, progress_ shows it), refuses a wrong
//     CRC-32 or a missing or bad signature for gUpdatePublicKey ("Failed to
//     download new updater - CRC mismatch", nothing written), then shows
//     "Restarting updater" for a second and calls RestartWithNewExe.
#pragma once

#include <cstddef>

// Launcher paths live in 260-byte buffers, so a launcher path may be at most
// 251 characters long for "<path>.new.exe" to fit.
constexpr size_t kSelfUpdatePathSize = 260;

// Writes "<exePath>.new.exe" into out (kSelfUpdatePathSize bytes). False when
// it does not fit; the path is never cut into a different one.
bool MakeNewExePath(const char* exePath, char* out);

// True when path names a downloaded copy: its file name ends with ".new.exe".
bool IsNewExePath(const char* path);

// Writes `size` bytes as "<own path>.new.exe" (mode 0755), gives up the
// launcher's instance name, starts the copy with the kept command line in the
// current directory and ends the process with exit code 0. A copy that
// cannot be written or started is fatal (r3dFatal).
[[noreturn]] void RestartWithNewExe(const unsigned char* data, size_t size);

// Start-up (after the instance and write checks). True when this process was
// the downloaded copy and has taken the old launcher's place (by rename, or
// by a copy over it when the rename fails); false on a normal start, which
// deletes a leftover "<own path>.new.exe". When the old launcher cannot be
// replaced in 10 attempts 100 ms apart, the user is asked to rename it by
// hand, the folder is opened and the process ends.
bool FinishSelfUpdate();
