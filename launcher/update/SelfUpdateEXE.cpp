// The launcher's self-update: the updater's steps and both process ends.
#include "SelfUpdateEXE.h"

#include "BuildSettings.h"
#include "HttpDownload.h"
#include "LauncherProcess.h"
#include "LauncherSignature.h"
#include "Updater.h"
#include "r3dFSCompress.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kNewExeSuffix = ".new.exe";
constexpr int kAttempts = 10;

const char* const kNoConnectionText =
    "Failed to connect to update server.\nCheck that you have a working internet connection and "
    "you are not behind a proxy or firewall.";
const char* const kDownloadFailedText =
    "There was a problem downloading new updater\nCheck that you have a working internet "
    "connection and you are not behind a proxy or firewall.";
const char* const kMismatchText = "Failed to download new updater - CRC mismatch";

// The fallback when the rename fails: the old launcher's path gets a copy of
// this file, written into the file there.
bool CopyOver(const char* from, const char* to) {
  std::string bytes;
  return r3dReadWholeFile(from, &bytes) &&
         r3dWriteFile(to, bytes.data(), bytes.size(), 0755, R3D_WRITE_INTO_EXISTING);
}

}  // namespace

bool MakeNewExePath(const char* exePath, char* out) {
  int n = std::snprintf(out, kSelfUpdatePathSize, "%s%s", exePath, kNewExeSuffix.data());
  if (n < 0 || static_cast<size_t>(n) >= kSelfUpdatePathSize) {
    out[0] = '\0';
    return false;
  }
  return true;
}

bool IsNewExePath(const char* path) {
  std::string_view p(path);
  const size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  return name.size() > kNewExeSuffix.size() && name.ends_with(kNewExeSuffix);
}

void CUpdater::CheckForNewUpdater() {
  r3dLogWrite("Checking for new updater\n");
  CkByteData xml;
  bool received = false;
  for (int attempt = 1; attempt <= kAttempts && !received; ++attempt) {
    if (attempt == 1) {
      updMsg1_.Set("Checking for new updater");
    } else {
      updMsg1_.Format("Checking for new updater (try %d)", attempt);
      // The console shows a status only as often as it looks; the log keeps
      // every retry, when it started.
      r3dLogWrite("Checking for new updater (try %d)\n", attempt);
    }
    HttpDownload download;
    download.SetMaxSize(gMaxDescriptorSize);
    xml.clear();
    received = download.Get(0, gUpdaterXmlUrl, xml, 0);
    if (!received) SleepOrStop(3000);
  }
  if (!received) FailUpdate("%s", kNoConnectionText);

  if (!newUpdater_.Parse(reinterpret_cast<const char*>(xml.getData()), xml.getSize()))
    FailUpdate("Failed to parse new updater information");
  updMsg1_.Clear();
  r3dLogWrite("Checking for new updater - finished\n");
}

bool CUpdater::IsNewUpdaterAvailable() {
  r3d_assert(newUpdater_.url_.length() > 0);
  // Any difference counts, not only a higher version: the published build is
  // the one to run.
  return newUpdater_.ver_ != std::string_view(gLauncherVersion);
}

bool CUpdater::IsNewUpdaterRunning() {
  // A descriptor whose "ver" is not the one built into the file it names:
  // every launcher that downloads the file starts the same program, which
  // finds the same descriptor and would download and restart again, without
  // end. The CRC-32 is what a download is accepted by, so it is also what
  // tells that this launcher already is the published file; the size is
  // not, as a download does not compare it either.
  char exePath[4096];
  uint32_t crc = 0;
  uint64_t size = 0;
  if (!r3dGetExecutablePath(exePath, sizeof(exePath)) || !r3dGetFileCRC32(exePath, &crc, &size) ||
      crc != newUpdater_.crc_)
    return false;
  r3dLogWrite("Published updater %s (crc %u) is this launcher, version %s: not updating again\n",
              newUpdater_.ver_.c_str(), crc, gLauncherVersion);
  return true;
}

void CUpdater::DownloadNewUpdater() {
  // This launcher is the published file already: another download would
  // start the same program, which would find the same descriptor again.
  if (IsNewUpdaterRunning()) FailUpdate("%s", kMismatchText);
  r3dLogWrite("Downloading updater\n");
  r3d_assert(newUpdater_.url_.length() > 0);

  // The copy is written as "<own path>.new.exe"; a launcher whose path leaves
  // no room for it is told so before anything is downloaded.
  char exePath[kSelfUpdatePathSize], newPath[kSelfUpdatePathSize];
  if (!r3dGetExecutablePath(exePath, sizeof(exePath)) || !MakeNewExePath(exePath, newPath)) {
    r3dLogWrite("Launcher path too long for a self-update (limit %d characters)\n",
                static_cast<int>(kSelfUpdatePathSize - 1 - kNewExeSuffix.size()));
    FailUpdate("Failed to update the launcher: its folder path is too long.\n"
               "Please move the game to a folder with a shorter path.");
  }

  CkByteData exe;
  bool received = false;
  for (int attempt = 1; attempt <= kAttempts && !received; ++attempt) {
    if (attempt == 1) {
      updMsg1_.Format("Downloading updater %s", newUpdater_.ver_.c_str());
    } else {
      updMsg1_.Format("Downloading updater %s (try %d)", newUpdater_.ver_.c_str(), attempt);
      r3dLogWrite("Downloading updater %s (try %d)\n", newUpdater_.ver_.c_str(), attempt);
    }
    HttpDownload download(&progress_);
    download.SetMaxSize(gMaxLauncherSize);
    progress_.Set(0, newUpdater_.size_);
    exe.clear();
    received = download.Get(0, newUpdater_.url_.c_str(), exe, 0);
    if (!received) SleepOrStop(3000);
  }
  if (!received) FailUpdate("%s", kDownloadFailedText);

  const uint32_t crc = r3dCRC32(exe.getData(), exe.getSize());
  if (crc != newUpdater_.crc_) {
    r3dLogWrite("New updater crc %u, published %u\n", crc, newUpdater_.crc_);
    FailUpdate("%s", kMismatchText);
  }
  // The descriptor's CRC only tells a damaged transfer apart; whether the
  // file comes from the publisher is the signature's business.
  ELauncherSignature signature = VerifyLauncherSignature(exe.getData(), exe.getSize(), gUpdatePublicKey);
  if (signature != LSIG_OK) {
    r3dLogWrite("New updater refused: %s\n", LauncherSignatureText(signature));
    FailUpdate("%s", kMismatchText);
  }

  updMsg1_.Set("Restarting updater");
  SleepOrStop(1000);
  RestartWithNewExe(exe.getData(), exe.getSize());
}

void RestartWithNewExe(const unsigned char* data, size_t size) {
  r3dLogWrite("Trying to update\n");
  char exePath[kSelfUpdatePathSize], newPath[kSelfUpdatePathSize];
  if (!r3dGetExecutablePath(exePath, sizeof(exePath)) || !MakeNewExePath(exePath, newPath))
    r3dFatal("launcher path too long for %s\n", kNewExeSuffix.data());

  // A fresh file: a leftover copy may still be mapped by a process running
  // from it, and a link planted at the name is not written through.
  switch (r3dWriteFile(newPath, data, size, 0755, R3D_WRITE_FRESH).failed) {
    case r3dWriteResult::DONE:
      break;
    case r3dWriteResult::CREATE:
      r3dFatal("can't open %s for writing\n", newPath);
    default:
      // A cut copy would be started and fail in the player's hands.
      r3dFatal("can't write %s: %s\n", newPath, std::strerror(errno));
  }

  // The copy must not take this process for a running launcher.
  gLauncherEvent.Close();
  gFolderLock.Release();

  r3dLogWrite("executing %s\n", newPath);
  if (int rc = SpawnWithCommandLine(newPath, gCommandLine)) r3dFatal("failed to launch %s, %d", newPath, rc);

  std::fflush(nullptr);
  r3dExitNow(0);
}

bool FinishSelfUpdate() {
  char exePath[kSelfUpdatePathSize];
  if (!r3dGetExecutablePath(exePath, sizeof(exePath))) {
    // Such a launcher never writes a copy (DownloadNewUpdater refuses), so
    // there is nothing to finish or clean up.
    r3dLogWrite("FinishSelfUpdate: launcher path too long, skipped\n");
    return false;
  }

  if (!IsNewExePath(exePath)) {
    char leftover[kSelfUpdatePathSize];
    if (MakeNewExePath(exePath, leftover)) r3dRemoveFile(leftover);
    return false;
  }

  r3dLogWrite(".exe updated, moving back\n");
  r3dSleep(500);  // the old launcher ends right after starting this copy

  char exeMain[kSelfUpdatePathSize];
  std::snprintf(exeMain, sizeof(exeMain), "%s", exePath);
  r3d_assert(strlen(exeMain) > 8);
  exeMain[strlen(exeMain) - kNewExeSuffix.size()] = '\0';
  r3dLogWrite("exeMain: %s\n", exeMain);

  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // One step: the rename replaces the old launcher, so its path names a
    // whole launcher at every moment, the old one before and this one
    // after, whenever the process is killed (Windows: MoveFileExW with
    // MOVEFILE_REPLACE_EXISTING). The old file is never removed first.
    if (r3dRenameFile(exePath, exeMain)) return true;
    const int renameErrno = errno;
    // A path that cannot be renamed over (a mount point) can only be
    // written in place.
    if (CopyOver(exePath, exeMain)) return true;
    r3dLogWrite("FinishSelfUpdate: cannot replace %s (try %d): %s\n", exeMain, attempt,
                std::strerror(renameErrno));
    r3dSleep(100);
  }

  char text[1024];
  std::snprintf(text, sizeof(text), "Failed to replace updater file\n\nPlease manually rename %s to %s",
                exePath, exeMain);
  r3dMessageBox(text, "Updater", R3D_MB_ICONWARNING);
  r3dOpenWithDesktop(".");
  std::fflush(nullptr);
  r3dExitNow(0);
}
