// CUpdater: everything the launcher knows about the update in progress.
//
// The launcher creates one, starts its threads and from then on only reads
// it, through View(), and drives it with the few public commands. The
// updater's main thread runs the main sequence (self-check, login wait,
// game build check, bring the archive up to date, validate, wait ready to
// play); every step that cannot go on raises a failure that the main thread
// turns into RES_Failed with a text.
//
// Threads and locks:
//   - the window thread (or the console loop) takes View() each frame: every
//     value under its own short lock or as an atomic, never one of the locks
//     below (texts are LockedText, counters are atomics);
//   - pipeline_ (DownloadPipeline) guards its job lists, counts and spare
//     buffers under a lock of its own, and no other lock is taken under it;
//   - csDisk_ is held while fswork_'s file list or a plain copy is written,
//     and is always taken before the archive lock (r3dArchiveLock);
//   - serverInfo_ hands its texts over under a lock of its own;
//   - no network transfer runs under any of these locks.
// Stopping: Stop raises the process-wide stop request (r3dRequestStop), which
// ends every wait and network transfer of the updater's threads (the
// pipeline's waiters are woken to look at it), waits for a
// disk write in progress by taking csDisk_ and the archive lock, and then
// waits about a second for the threads to end. Writers check the stop request
// under csDisk_, so no write starts after Stop.
#pragma once

#include "CkByteData.h"
#include "DownloadPipeline.h"
#include "DownloadProgress.h"
#include "LockedText.h"
#include "LoginState.h"
#include "QXLoginHelper.h"
#include "ServerInfo.h"
#include "UpdaterDescriptors.h"
#include "r3d.h"
#include "r3dFileSystem.h"
#include "r3dHttpFS.h"
#include "r3dPlatform.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CkByteData;

class CUpdater {
 public:
  enum EStatus { STATUS_Checking, STATUS_Login, STATUS_Updating };
  enum EResult { RES_Running = 0, RES_Ok = 1, RES_Failed = 2, RES_Stopped = 3 };

  CUpdater();
  virtual ~CUpdater();
  CUpdater(const CUpdater&) = delete;
  CUpdater& operator=(const CUpdater&) = delete;

  // Starts the main thread, the download workers (which wait behind the
  // pipeline's gate until the main thread has work for them) and the
  // server-info thread.
  void Start();
  // The window was closed: result_ becomes RES_Stopped. Ends no thread.
  void RequestStop();
  // Ends every updater thread; returns within about a second. After it no
  // updater thread runs and every field keeps its last value.
  void Stop();
  // True when no updater thread runs any more. After a Stop that had to give
  // a thread up this stays false while that thread runs on, and the updater
  // must then outlive it (the process ends instead of deleting it).
  bool AllThreadsEnded() const;
  // Fetches the game build descriptor again and compares it with the
  // installed build. A failed fetch is no new build: it is BUILD_CheckFailed
  // with its text in View().error. Shows nothing; blocks for the transfer.
  enum EBuildCheck { BUILD_Current, BUILD_New, BUILD_CheckFailed };
  EBuildCheck IsNewBuildAvailable();
  // Play was pressed (window thread): runs IsNewBuildAvailable on a thread
  // of its own so the window keeps drawing; View().playCheck follows it.
  // False when a check already runs or has ended (one per run).
  enum EPlayCheck { PLAY_Idle, PLAY_Checking, PLAY_Current, PLAY_NewBuild, PLAY_CheckFailed };
  bool StartPlayCheck();
  // The player asks for a repair (window thread): every block is read and
  // checked, and what is damaged is fetched again in this run before Play
  // is offered again ("-repair" asks for the same at the start). False when
  // the run cannot take it any more: it failed or stopped, or Play was
  // pressed.
  bool RequestRepair();

  // After a failed update, whether the main sequence can be run again:
  // RETRY_Ready once the failed sequence's thread has ended, RETRY_Pending
  // while it still ends (it may be showing a box), RETRY_None when there is
  // nothing to run again (no failure, a stop, or a failure that came from
  // another thread while the sequence goes on).
  enum ERetry { RETRY_None, RETRY_Pending, RETRY_Ready };
  ERetry RetryState() const;
  // Runs the main sequence again after a failed update (window thread): from
  // the self-check when that is what failed, else from the game build check
  // with the login standing. The archive stays as it is: what this run
  // stored is kept, and only what is still missing is fetched. False, and
  // nothing started, unless RetryState() is RETRY_Ready.
  bool Retry();
  // The Play check found a newer build (window thread): the main sequence
  // goes round once more to bring the archive to it, and Play is offered
  // again at its end. False, nothing changed, at any other time.
  bool UpdateToNewBuild();
  // The busy login form's Cancel (window thread): the login request under
  // way ends within about 100 ms and the form comes back without a failure
  // text (loginAnswerCode ANS_Cancelled). Nothing happens when none runs.
  void CancelLogin() { loginHelper_.Cancel(); }

  // The login form's two texts, for the window thread to edit while no login
  // runs (loginAnswerCode neither ANS_Processing nor ANS_Ok). Each buffer
  // holds `size` bytes with its terminator.
  struct LoginFields {
    char* username;
    char* passwd;
    size_t size;
  };
  LoginFields EditLoginFields();

  // The login step is left out (console mode has no login): a main sequence
  // waiting at it goes on to the update. Does nothing at any other step.
  void SkipLogin();

  // The login button (window thread): both fields of loginHelper_ filled,
  // no login under way. Starts the login thread and returns at once; false
  // (nothing started, loginAnswerCode as it was) while the previous login
  // thread still runs.
  bool StartLogin();

  // What the game is handed after a successful login: the login token made
  // from the login's numbers and the survey link to offer, "" for none.
  // Read after Stop, when no updater thread writes them any more.
  struct GameHandOver {
    std::string loginToken;
    std::string surveyLink;
  };
  GameHandOver HandOver() const;

  // What the window and the console show, taken value by value: each one is
  // whole, though two of them may be from either side of a change.
  struct Snapshot {
    EStatus status = STATUS_Checking;
    EResult result = RES_Running;
    std::string message;  // the status line, "" = none
    std::string error;    // the failure text
    uint64_t done = 0;    // progress of the current step, in its own units
    uint64_t total = 0;
    double percent = 0.0;  // of done and total, by DownloadProgress's rules
    ServerInfo::EState serverInfoState = ServerInfo::STATE_None;
    std::string serverStatus;
    const char* loginMessage = "";  // why the last login failed, "" = none
    int loginAnswerCode = QXLoginHelper::ANS_Unactive;
    // A login thread is still under way (it may sit in its message box).
    // Read before the login's other values: once it says false, they are
    // the login's last ones.
    bool loginRunning = false;
    std::vector<NewsItem> news;
    std::string surveyInLink;  // the in-survey page still to offer, "" = none
    EPlayCheck playCheck = PLAY_Idle;
  };
  // Never waits for more than a short hand-over, whatever the updater's
  // threads are doing.
  Snapshot View() const;
  // Waits up to `ms` for a change the console acts on at once (the login
  // step reached, an outcome set); true when one came.
  bool WaitForStateChange(int ms);

  // The download pipeline, for a look at its queue and counters.
  const DownloadPipeline& Downloads() const { return pipeline_; }

 protected:
  // The main sequence, run by mainThread_ inside RunGuarded: the one step a
  // test may replace in a subclass.
  virtual void MainSequence();

 private:
  // Tests reach the inside only through CUpdaterTestSeam (UpdaterTestSeam.h),
  // which names each thing they read or drive by hand.
  friend class CUpdaterTestSeam;

  // Formats the failure text into updErr1_, logs it and raises RES_Failed.
  [[noreturn]] void FailUpdate(const char* fmt, ...) R3D_PRINTF(2, 3);

  // --- What View() shows ---------------------------------------------------
  std::atomic<EStatus> status_{STATUS_Checking};
  std::atomic<EResult> result_{RES_Running};
  LockedText<1024> updMsg1_;  // status line, "" = none
  LockedText<1024> updErr1_;  // failure text
  DownloadProgress progress_;
  // Set when status_ reaches STATUS_Login or result_ its outcome, so that
  // the console loop acts at once rather than at its next look.
  r3dEvent evStateChanged_{false};
  // Set by whoever moves status_ to STATUS_Updating; the main thread waits
  // on it and still looks at status_ every 50 ms.
  r3dEvent evUpdating_{false};

  // --- Login and server info (each with its thread) ------------------------
  // The login screen edits loginHelper_'s texts while no login is under
  // way; the login thread alone writes the rest until it ends.
  QXLoginHelper loginHelper_;
  LoginState login_;
  ServerInfo serverInfo_;
  r3dThread playCheckThread_;
  std::atomic<EPlayCheck> playCheck_{PLAY_Idle};
  // A repair asked for and not yet begun. csRepair_ orders it against the
  // offer of Play, so that Play is never offered while one is pending.
  std::atomic<bool> repairRequested_{false};
  // UpdateToNewBuild asked for another round, not yet begun.
  std::atomic<bool> updateRequested_{false};
  // The failure of result_ was the main sequence's own.
  std::atomic<bool> sequenceFailed_{false};
  std::mutex csRepair_;
  r3dEvent evRepair_{false};

  // --- Descriptors ---------------------------------------------------------
  updPackageData newBuild_;
  updUpdaterData newUpdater_;
  std::atomic<bool> updaterChecked_{false};

  // --- Archives (touched by the main thread; the remote ones are read by
  // the workers once the main thread has opened them) --------------------
  r3dFileSystem fslocal_;        // the local archive as found: the reference
  r3dFileSystem fswork_;         // the same archive, receiving every change
  bool localOpened_ = false;     // fslocal_ has been opened (it may be empty)
  bool gameDataOpened_ = false;  // fswork_ has been opened in this run
  bool reportStarted_ = false;   // the hardware report of this run
  uint64_t bytesToAdd_ = 0;      // what the queued jobs will write into the install folder
  r3dHttpFS remoteBase_;         // the published full archive
  r3dHttpFS remoteInc_;          // the published incremental archive, if any
  // The build (version and URLs) the two lists above were loaded for.
  std::string listsBuild_;

  std::recursive_mutex csDisk_;

  // --- Downloads -----------------------------------------------------------
  // Each worker's progress record, zeroed by each attempt's HttpDownload.
  DownloadProgress dlProgress_[NUM_DOWNLOAD_THREADS];
  // The jobs, the workers and the check threads; its fetch and check are
  // FetchOnce and CheckAndPlace.
  DownloadPipeline pipeline_;
  // The streamed blocks in transfer, for the resume record.
  StreamedBlocks streamed_;

  // --- Threads -------------------------------------------------------------
  r3dThread mainThread_;

  // Runs one thread's work under the outermost handler: a raised EResult or
  // message text becomes the outcome, anything else (std::bad_alloc
  // included) RES_Failed with "something wrong happened", also shown in a
  // box; a stop ends the work quietly.
  void RunGuarded(void (CUpdater::*work)());

  // Sleeps, or ends the calling updater thread when the stop is requested.
  void SleepOrStop(int ms);
  // Ends the calling updater thread when the stop is requested. Writers call
  // it with csDisk_ held, right before writing.
  void EndIfStopped();

  // The server-info thread: once the self-check is done, a fetch at once
  // and then one a minute after the previous one ended, until the stop.
  void NewsThread();
  // Downloads the server-info document (gServerInfoUrl) and hands it to
  // serverInfo_; false when the download fails or the document cannot be
  // read, which changes nothing there.
  bool FetchServerInfo();

  // Shows the login step (status_ = STATUS_Login) and waits until whoever
  // drives the login moves status_ to STATUS_Updating (or a login already
  // succeeded), or the stop.
  void WaitForLogin();
  // The login thread's work: the request, then ApplyLoginAnswer.
  void LoginThread();
  // Turns loginAnswerCode into loginMsg, a message box where the player must
  // be told more, and on success the move to STATUS_Updating.
  void ApplyLoginAnswer();

  // The start of a main sequence run again after a failure: the pipeline's
  // round is ended and emptied, and what this run stored is saved, so that
  // the next comparison counts it as installed.
  void ResumeAfterFailure();

  // The end of the main sequence: offers Play and waits; returns only when a
  // repair or a newer build is asked for, with the outcome back at
  // RES_Running.
  void WaitReadyToPlay();

  // Steps of the main sequence.
  void CheckForNewUpdater();
  bool IsNewUpdaterAvailable();
  // The published launcher is the file this one runs from (after a
  // self-update that left the version apart): logs it and says true.
  bool IsNewUpdaterRunning();
  [[noreturn]] void DownloadNewUpdater();
  void CheckForGameUpdate();
  void StartHardwareReport();
  // Steps 9 to 15 of the main sequence: check the published build, bring
  // the local archive to it, compact, validate, wait ready to play. Never
  // returns normally.
  void UpdateGameData();

  // --- Update list and jobs (main thread) ----------------------------------
  // Opens fswork_ on the archive base name, and fslocal_ too unless the
  // installed build is the published one (nothing will be compared then);
  // a missing archive leaves them empty.
  void OpenGameData();
  // Opens fslocal_ afresh from the saved list.
  void OpenReference();
  // Loads the published lists (the file count decides: none fails the update
  // with the CDN text), clears FE_INBUILD in fswork_ and queues every file
  // that is new or of another CRC-32, incremental list first; fslocal_ is
  // closed again after.
  void BuildUpdateList();
  // Queues the changed files of one remote list. A name that maps to no
  // path inside the install folder, or onto one of the launcher's own files
  // there (IsOwnFileName), fails the update.
  void QueueChangedFiles(r3dHttpFS& remote, bool fromInc);
  // Fails the update, before any block is fetched, when the file system of
  // the install folder has less room left than the queued jobs will write
  // (blocks, plain copies, the new list beside the old), with both figures
  // in the text. A file system that cannot be asked is no failure.
  void CheckRoomForUpdate();
  // Fails the update with the text for a published name it will not install.
  [[noreturn]] void FailInvalidName(const char* name);
  // Releases the workers and stores each block as it arrives, saving the
  // list at most every 10 s; then removes what left the build and stamps
  // the build version. Zero jobs: stamps the version only.
  void ProcessUpdates();
  // Enters one finished block in fswork_'s list (a block handed over as
  // stored bytes is written first), and writes its plain copy when the
  // entry is FE_EXTRACTED.
  void StoreDownloadedFile(UpdateJob& job);
  // The status line while blocks arrive: what is left of the stored bytes,
  // then the speed and the time left once the speed is known (> 0).
  void ShowUpdateProgress(const char* buildText, double bytesPerSecond);
  // Writes the plain copy of an FE_EXTRACTED entry from its stored bytes,
  // unless a copy with its CRC-32 is there; fails the update when it cannot.
  void WriteExtractedCopy(const CkByteData& cdata, const r3dFileEntry* fe);
  // Writes `size` bytes to `path` through a synced temporary file renamed
  // into place (mode 0755 for programs, else 0644), under csDisk_. False
  // (logged) when any step fails; the old file then stays as it was.
  bool WritePlainCopy(const char* path, const uint8_t* data, uint32_t size, bool executable);
  // Adds the game executable's firewall exception.
  void AllowGameInFirewall();
  // Removes the entries of fswork_ the build no longer lists, and their
  // plain copies.
  void RemoveUnlistedFiles();
  // Closes the volumes and saves fswork_'s list under csDisk_.
  void SaveWorkArchive();
  // Saves fswork_'s list with the new build version: the last step of an
  // update, after compaction and the checks.
  void StampBuildVersion();
  // Compacts fswork_ when its holes reach 30 % of the stored bytes.
  void OptimizeGameData();
  // Checks every block's marker; damage fails the update.
  void ValidateGameData();
  // Checks the installed archive as fswork_ holds it: every block within its
  // volume and its marker, or, when `deep`, every block read and checked.
  // What is bad is dropped with the build version, and fswork_ is read
  // again from the saved list, so the update fetches it in this run.
  void CheckGameData(bool deep);
  // Restores missing or changed plain copies from fswork_.
  void MakeSureExtractedFiles();
  // Drops `bad` (or, when null, what a missing volume held) from fswork_ and
  // forgets the build version, so the next start fetches it again; then
  // fails the update with the damaged-data text.
  [[noreturn]] void RepairAfterDamage(const r3dFileEntry* bad);

  // --- Downloads -----------------------------------------------------------
  // One attempt at `job`'s stored bytes from its remote archive, with a
  // fresh HttpDownload on the worker's progress record: a failed transfer
  // leaves nothing behind that the next attempt could trip over. The
  // pipeline's fetch.
  bool FetchOnce(int dlIdx, UpdateJob& job);
  // The pipeline's check of a block collected whole: checked, then written
  // to a place reserved in fswork_ (job.placed), or refused after the log
  // line of its reason. A block no volume has room for is delivered with
  // job.noRoom, for the main thread to fail the update.
  bool CheckAndPlace(UpdateJob& job);
  // A refused block's bytes leave the update's progress again.
  void TakeBackProgress(UpdateJob& job);
  // The resume record beside the list: written by the periodic save for
  // the streamed blocks in transfer, read before the workers start (a queued
  // block of the same published entry whose place is still free starts
  // after the bytes there), dropped once the build is stamped.
  void SaveResumeRecord();
  void ResumeStreamedBlocks();
  void DropResumeRecord();

  // Sets the outcome unless one exists already: a stop request is never
  // turned into a failure or a success.
  void SetOutcome(EResult e);
  // The end of an exception nothing else expected.
  void FailUnexpectedly();
  void MainThreadProc();
};

// The running program's file name, read once for a pass over a whole list
// (a look costs a system call); null when it cannot be read.
class RunningProgramName {
 public:
  RunningProgramName();
  RunningProgramName(const RunningProgramName&) = delete;
  RunningProgramName& operator=(const RunningProgramName&) = delete;
  const char* Get() const { return name_; }

 private:
  char path_[1024] = {};
  const char* name_ = nullptr;
};

// True when the archive name `name` would land on one of the launcher's own
// files in the install folder (settings/InstallNames.h): this build's names
// and the running program's own file name.
bool IsOwnFileName(const char* name, const RunningProgramName& program);
