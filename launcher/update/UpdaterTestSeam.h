// CUpdaterTestSeam: the insides of a CUpdater that tests read or drive by
// hand, and nothing else. Only tests include it; the launcher goes through
// CUpdater's public face alone.
//
// A test that needs a state no public command reaches (a step of the main
// sequence run on its own, a text or an outcome set for a screen to draw)
// names it here once, so what the tests lean on stays in one place when the
// class changes. A test replaces the main sequence by overriding
// MainSequence and reaches the rest through a seam on itself.
#pragma once

#include "Updater.h"

class CUpdaterTestSeam {
 public:
  explicit CUpdaterTestSeam(CUpdater& updater) : u_(updater) {}

  // --- What View() shows, and the state behind it -------------------------
  std::atomic<CUpdater::EStatus>& status() { return u_.status_; }
  std::atomic<CUpdater::EResult>& result() { return u_.result_; }
  LockedText<1024>& updMsg() { return u_.updMsg1_; }
  LockedText<1024>& updErr() { return u_.updErr1_; }
  DownloadProgress& progress() { return u_.progress_; }
  std::atomic<CUpdater::EPlayCheck>& playCheck() { return u_.playCheck_; }
  QXLoginHelper& loginHelper() { return u_.loginHelper_; }
  LoginState& login() { return u_.login_; }
  ServerInfo& serverInfo() { return u_.serverInfo_; }
  std::atomic<bool>& updaterChecked() { return u_.updaterChecked_; }
  updPackageData& newBuild() { return u_.newBuild_; }
  r3dFileSystem& fswork() { return u_.fswork_; }
  std::recursive_mutex& csDisk() { return u_.csDisk_; }
  DownloadPipeline& pipeline() { return u_.pipeline_; }
  r3dThread& mainThread() { return u_.mainThread_; }

  // --- Steps of the main sequence, run on the caller's thread --------------
  // Raises as the update does: the text goes into updErr, then EResult.
  template <class... Args>
  [[noreturn]] void FailUpdate(const char* fmt, Args... args) {
    if constexpr (sizeof...(Args) == 0)
      u_.FailUpdate("%s", fmt);
    else
      u_.FailUpdate(fmt, args...);
  }
  void SleepOrStop(int ms) { u_.SleepOrStop(ms); }
  void CheckForGameUpdate() { u_.CheckForGameUpdate(); }
  bool FetchServerInfo() { return u_.FetchServerInfo(); }
  void WaitForLogin() { u_.WaitForLogin(); }
  void ApplyLoginAnswer() { u_.ApplyLoginAnswer(); }
  void StartHardwareReport() { u_.StartHardwareReport(); }
  void OpenGameData() { u_.OpenGameData(); }
  void BuildUpdateList() { u_.BuildUpdateList(); }
  void QueueChangedFiles(r3dHttpFS& remote, bool fromInc) { u_.QueueChangedFiles(remote, fromInc); }
  void ProcessUpdates() { u_.ProcessUpdates(); }
  void StoreDownloadedFile(const UpdateJob& job) { u_.StoreDownloadedFile(job); }
  void SaveWorkArchive() { u_.SaveWorkArchive(); }
  void OptimizeGameData() { u_.OptimizeGameData(); }
  void ValidateGameData() { u_.ValidateGameData(); }
  void StampBuildVersion() { u_.StampBuildVersion(); }
  void MakeSureExtractedFiles() { u_.MakeSureExtractedFiles(); }
  void WaitReadyToPlay() { u_.WaitReadyToPlay(); }

 private:
  CUpdater& u_;
};
