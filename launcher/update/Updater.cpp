// CUpdater: construction, threads, outcome and the main sequence.
#include "Updater.h"

#include "BuildSettings.h"
#include "HWInfo.h"
#include "HttpDownload.h"
#include "UpdateJob.h"
#include "r3dArchiveLock.h"
#include "r3dInput.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>

namespace {
// Set on the thread that runs the main sequence, so that a failure it
// raises is told apart from one of the login or server-info threads.
thread_local bool tlMainSequence = false;
}  // namespace

CUpdater::CUpdater()
    : pipeline_([this](int worker, UpdateJob& job) { return FetchOnce(worker, job); },
                [this](UpdateJob& job) { return CheckAndPlace(job); }) {
  QXLoginHelper::LoadUserName(loginHelper_.username);
  // The local list is only read back by this program: its saves trade a
  // little size for much less time.
  fswork_.saveLevel_ = 1;
}

CUpdater::~CUpdater() {
  r3d_assert(!mainThread_.IsStarted());
  r3d_assert(!serverInfo_.IsStarted());
}

void CUpdater::Start() {
  r3d_assert(!mainThread_.IsStarted());
  r3d_assert(!login_.IsStarted());
  // The workers first: the main thread opens their gate.
  pipeline_.Launch();
  mainThread_.Start([this] { MainThreadProc(); });
  serverInfo_.StartThread([this] { RunGuarded(&CUpdater::NewsThread); });
}

void CUpdater::RequestStop() {
  r3dLogWrite("Requested to stop, %d files in queue\n", pipeline_.Pending());
  result_ = RES_Stopped;
}

void CUpdater::Stop() {
  r3dLogWrite("CUpdater::Stop()\n");
  r3dRequestStop();
  // Workers and check threads waiting on the job lists look again.
  pipeline_.Stop();
  // Compaction and the archive check hold the archive lock for a whole pass
  // and end early on the quit request, as they do when the window closes;
  // without it the wait for the archive lock below could last minutes.
  gQuitRequested = true;
  {
    // Wait for a write in progress; writers check the stop request under
    // csDisk_, so none starts after this.
    std::lock_guard<std::recursive_mutex> disk(csDisk_);
    std::lock_guard<std::recursive_mutex> archive(r3dArchiveLock());
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  mainThread_.JoinUntil(deadline);
  serverInfo_.JoinUntil(deadline);
  login_.JoinUntil(deadline);
  playCheckThread_.JoinUntil(deadline);
  pipeline_.JoinUntil(deadline);
  // Also after a failed update, which never reached the end of the downloads.
  if (AllThreadsEnded()) r3dHttpFS::ReleaseCheckMemory();
}

void CUpdater::SkipLogin() {
  EStatus login = STATUS_Login;
  if (status_.compare_exchange_strong(login, STATUS_Updating)) evUpdating_.Set();
}

bool CUpdater::StartLogin() {
  r3d_assert(loginHelper_.loginAnswerCode != QXLoginHelper::ANS_Processing);
  r3d_assert(*loginHelper_.username);
  r3d_assert(*loginHelper_.passwd);
  loginHelper_.ClearCancel();
  const int before = loginHelper_.loginAnswerCode.exchange(QXLoginHelper::ANS_Processing);
  if (!login_.Start([this] { RunGuarded(&CUpdater::LoginThread); })) {
    loginHelper_.loginAnswerCode = before;
    return false;
  }
  return true;
}

void CUpdater::LoginThread() {
  updMsg1_.Set("Logging in");
  loginHelper_.DoLogin();
  updMsg1_.Clear();
  ApplyLoginAnswer();
}

void CUpdater::ApplyLoginAnswer() {
  switch (loginHelper_.loginAnswerCode.load()) {
    case QXLoginHelper::ANS_Ok:
      login_.SetMessage("");
      status_ = STATUS_Updating;
      evUpdating_.Set();
      break;
    case QXLoginHelper::ANS_Cancelled:
      login_.SetMessage("");
      break;
    case QXLoginHelper::ANS_BadPassword:
      login_.SetMessage("Invalid username or password");
      break;
    case QXLoginHelper::ANS_GameActive:
      login_.SetMessage("Game session active, try later");
      break;
    case QXLoginHelper::ANS_Frozen: {
      login_.SetMessage("Your account has been temporarily frozen");
      // The minutes left; a negative count from the server means no wait.
      const unsigned minutes = static_cast<unsigned>(std::max(loginHelper_.SessionID, 0));
      char text[512];
      std::snprintf(text, sizeof(text),
                    "Your account has been temporarily frozen because of violation of the Terms of "
                    "Service ( Paragraph 2 )\n\nYou will be able to continue to use the service in "
                    "%u hours",
                    minutes / 60 + 1);
      r3dMessageBox(text, "Login", R3D_MB_ICONWARNING);
      break;
    }
    case QXLoginHelper::ANS_TooManyAttempts:
      login_.SetMessage("Too many failed attempts");
      r3dMessageBox("Too many failed login attempts, your IP has been blocked for one hour", "Login",
                    R3D_MB_ICONWARNING);
      break;
    case QXLoginHelper::ANS_Banned:
      login_.SetMessage("Your account has been permanently banned");
      r3dMessageBox("Banned: This account has been investigated and permanently closed for violations of "
                    "the Terms of Use",
                    "Login", R3D_MB_ICONERROR);
      break;
    case QXLoginHelper::ANS_UnknownStatus: {
      login_.SetMessage("Unknown status");
      char text[1024];
      std::snprintf(text, sizeof(text), "Unknown account status, please contact %s", gSupportEmail);
      r3dMessageBox(text, "Login", R3D_MB_ICONWARNING);
      break;
    }
    default:
      login_.SetMessage("Login failed, please try again later");
      break;
  }
}

CUpdater::GameHandOver CUpdater::HandOver() const {
  GameHandOver h;
  char token[QXLoginHelper::kTokenSize];
  loginHelper_.MakeLoginToken(token);
  h.loginToken = token;
  h.surveyLink = serverInfo_.SurveyOutLink();
  return h;
}

CUpdater::Snapshot CUpdater::View() const {
  Snapshot v;
  v.status = status_.load();
  v.result = result_.load();
  v.message = updMsg1_.Get();
  v.error = updErr1_.Get();
  // One read of each counter, so that the percentage is the one of the two
  // numbers shown.
  v.total = progress_.total.load(std::memory_order_relaxed);
  v.done = progress_.done.load(std::memory_order_relaxed);
  v.percent = DownloadProgress::PercentOf(v.done, v.total);
  v.serverInfoState = serverInfo_.State();
  v.serverStatus = serverInfo_.Status();
  v.loginRunning = !login_.HasEnded();
  v.loginMessage = login_.Message();
  v.loginAnswerCode = loginHelper_.loginAnswerCode.load();
  v.news = serverInfo_.News();
  v.surveyInLink = serverInfo_.SurveyInLink();
  v.playCheck = playCheck_.load();
  return v;
}

bool CUpdater::WaitForStateChange(int ms) { return evStateChanged_.Wait(ms); }

bool CUpdater::AllThreadsEnded() const {
  // A thread whose body has returned touches only its own shared state from
  // then on, never the updater.
  if (!mainThread_.HasEnded() || !serverInfo_.HasEnded() || !login_.HasEnded() ||
      !playCheckThread_.HasEnded())
    return false;
  return pipeline_.AllThreadsEnded();
}

void CUpdater::FailUpdate(const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  updErr1_.Set(text);
  r3dLogWrite("FailUpdate: %s\n", text);
  throw RES_Failed;
}

void CUpdater::SleepOrStop(int ms) {
  if (!r3dSleep(ms)) throw UpdaterStopped{};
}

void CUpdater::EndIfStopped() {
  if (r3dStopRequested()) throw UpdaterStopped{};
}

void CUpdater::SetOutcome(EResult e) {
  EResult running = RES_Running;
  if (result_.compare_exchange_strong(running, e) && e == RES_Failed && tlMainSequence)
    sequenceFailed_ = true;
  evStateChanged_.Set();
}

void CUpdater::RunGuarded(void (CUpdater::*work)()) {
  try {
    (this->*work)();
  } catch (const UpdaterStopped&) {
    // Stop ended this thread at a waiting point.
  } catch (EResult e) {
    r3dLogWrite("Exception! EResult=%d\n", static_cast<int>(e));
    r3d_assert(!updErr1_.IsEmpty());
    SetOutcome(e);
  } catch (const char* err) {
    r3dLogWrite("Exception! err=%s\n", err);
    updErr1_.Set(err);
    SetOutcome(RES_Failed);
  } catch (const std::exception& e) {
    r3dLogWrite("Exception! %s\n", e.what());
    FailUnexpectedly();
  } catch (...) {
    r3dLogWrite("Exception! unknown\n");
    FailUnexpectedly();
  }
}

void CUpdater::FailUnexpectedly() {
  // An outcome first, so that neither the window nor the console loop is
  // left waiting for one while the box is up.
  static const char kText[] = "something wrong happened";
  updErr1_.Set(kText);
  SetOutcome(RES_Failed);
  r3dMessageBox(kText, "", R3D_MB_OK);
}

void CUpdater::MainThreadProc() {
  tlMainSequence = true;
  RunGuarded(&CUpdater::MainSequence);
}

void CUpdater::MainSequence() {
  // A run again after a failure goes on from the step that failed: the
  // self-check is done once it passed, and the login stands.
  if (!updaterChecked_) {
    r3d_assert(status_ == STATUS_Checking);
    CheckForNewUpdater();
    if (IsNewUpdaterAvailable()) DownloadNewUpdater();
    updaterChecked_ = true;
  }

  // A Steam account could log in without the login screen
  // (QXLoginHelper::CheckSteamLogin), but this launcher does not offer it:
  // every run goes through the login screen.
  if (status_ != STATUS_Updating) WaitForLogin();

  // A hardware report is due only where the machine id could be read, which
  // the windowed start-up does; console mode never reports.
  if (gHWInfo.hardwareId != 0 && !reportStarted_) {
    reportStarted_ = true;
    StartHardwareReport();
  }

  UpdateGameData();
}

CUpdater::ERetry CUpdater::RetryState() const {
  if (result_ != RES_Failed || !sequenceFailed_ || r3dStopRequested()) return RETRY_None;
  return mainThread_.HasEnded() ? RETRY_Ready : RETRY_Pending;
}

bool CUpdater::Retry() {
  if (RetryState() != RETRY_Ready) return false;
  sequenceFailed_ = false;
  updErr1_.Clear();
  progress_.Set(0, 0);
  EResult failed = RES_Failed;
  if (!result_.compare_exchange_strong(failed, RES_Running)) return false;
  r3dLogWrite("Running the update again\n");
  if (mainThread_.Start([this] { MainThreadProc(); })) return true;
  result_ = RES_Failed;
  return false;
}

bool CUpdater::UpdateToNewBuild() {
  std::lock_guard<std::mutex> guard(csRepair_);
  // The check's thread has handed its build over once it ended.
  if (playCheck_ != PLAY_NewBuild || !playCheckThread_.HasEnded() || r3dStopRequested()) return false;
  EResult was = RES_Ok;
  if (!result_.compare_exchange_strong(was, RES_Running)) return false;
  playCheck_ = PLAY_Idle;
  updateRequested_ = true;
  r3dLogWrite("Updating to the newer build\n");
  evRepair_.Set();
  return true;
}

void CUpdater::ResumeAfterFailure() {
  pipeline_.EndRound();
  std::lock_guard<std::recursive_mutex> disk(csDisk_);
  EndIfStopped();
  if (!gameDataOpened_ || !fswork_.IsValid()) return;
  fswork_.CloseVolumes();
  fswork_.SaveFileList();
}

void CUpdater::StartHardwareReport() {
  // Only a session the service gave out can carry the report; a run that
  // went past the login without one has nothing to send it with.
  if (loginHelper_.loginAnswerCode != QXLoginHelper::ANS_Ok) return;
  const std::string& server = loginHelper_.Server();
  StartHWReport(loginHelper_.CustomerID, loginHelper_.SessionID, server.empty() ? nullptr : server.c_str());
}

void CUpdater::NewsThread() {
  for (;;) {
    if (!updaterChecked_) {
      SleepOrStop(500);
      continue;
    }
    const bool fetched = FetchServerInfo();
    if (fetched != (serverInfo_.State() == ServerInfo::STATE_Fetched))
      r3dLogWrite(fetched ? "Server info fetched\n" : "Server info not fetched\n");
    serverInfo_.SetState(fetched ? ServerInfo::STATE_Fetched : ServerInfo::STATE_Failed);
    SleepOrStop(60000);
  }
}

bool CUpdater::FetchServerInfo() {
  // A progress record of its own: the window's bar shows the update.
  HttpDownload http;
  http.SetMaxSize(gMaxServerInfoSize);
  CkByteData data;
  if (!http.Get(0, gServerInfoUrl, data, 0)) return false;
  return serverInfo_.ApplyDocument(data.getData(), data.getSize());
}

void CUpdater::WaitForLogin() {
  status_ = STATUS_Login;
  updMsg1_.Clear();
  r3dLogWrite("Waiting for login\n");
  evStateChanged_.Set();
  while (status_ != STATUS_Updating && loginHelper_.loginAnswerCode != QXLoginHelper::ANS_Ok) {
    evUpdating_.Wait(50);
    EndIfStopped();
  }
  status_ = STATUS_Updating;
}

void CUpdater::UpdateGameData() {
  if (gameDataOpened_) ResumeAfterFailure();
  CheckForGameUpdate();
  if (!gameDataOpened_) {
    // Set first: a run again after a failure in the start's check finds the
    // archive open and goes on with it as it is.
    gameDataOpened_ = true;
    OpenGameData();
  }
  // A repair drops what it finds damaged and forgets the build, so the same
  // steps then fetch it again. A newer build found at Play is already in
  // newBuild_ (the Play check fetched it), so the round compares with it.
  for (;;) {
    if (repairRequested_.exchange(false)) CheckGameData(true);
    r3dLogWrite("current build version=%d, updater data version=%d\n",
                static_cast<int>(fswork_.buildVersion_), static_cast<int>(newBuild_.ver_));
    if (fswork_.buildVersion_ != newBuild_.ver_) {
      BuildUpdateList();
      ProcessUpdates();
      OptimizeGameData();
      ValidateGameData();
      StampBuildVersion();
    }
    WaitReadyToPlay();
  }
}

void CUpdater::WaitReadyToPlay() {
  r3dLogWrite("WaitReadyToPlay!\n");
  MakeSureExtractedFiles();
  progress_.Set(100, 100);
  // The last checks end early on a stop; what they left unchecked is no
  // update that succeeded, and a close already has its outcome.
  EndIfStopped();
  {
    std::lock_guard<std::mutex> guard(csRepair_);
    // A newer build asked for needs nothing but the round: the build check
    // compares the archive with it.
    if (repairRequested_ || updateRequested_.exchange(false)) return;
    SetOutcome(RES_Ok);
  }
  for (;;) {
    if (evRepair_.Wait(1000)) {
      std::lock_guard<std::mutex> guard(csRepair_);
      // RequestRepair or UpdateToNewBuild has taken RES_Ok back.
      if (repairRequested_ || updateRequested_.exchange(false)) return;
    }
    EndIfStopped();
    // The Play check shows its own step in the status line meanwhile.
    if (playCheck_ == PLAY_Checking) continue;
    updMsg1_.Set(serverInfo_.IsOnline() ? "Press Play to launch game"
                                        : "Update success, waiting for servers");
  }
}

CUpdater::EBuildCheck CUpdater::IsNewBuildAvailable() {
  updErr1_.Clear();
  try {
    CheckForGameUpdate();
    return fswork_.buildVersion_ != newBuild_.ver_ ? BUILD_New : BUILD_Current;
  } catch (const char* err) {
    updErr1_.Set(err);
  } catch (...) {
    // FailUpdate has put its text into updErr1_ (a stop leaves it empty).
  }
  if (updErr1_.Get().empty()) updErr1_.Set("The game build could not be checked");
  return BUILD_CheckFailed;
}

bool CUpdater::StartPlayCheck() {
  EPlayCheck idle = PLAY_Idle;
  if (!playCheck_.compare_exchange_strong(idle, PLAY_Checking)) return false;
  const bool started = playCheckThread_.Start([this] {
    // The main thread sits in WaitReadyToPlay and no longer touches the
    // descriptors, so the check may use them from here.
    switch (IsNewBuildAvailable()) {
      case BUILD_Current:
        playCheck_ = PLAY_Current;
        break;
      case BUILD_New:
        playCheck_ = PLAY_NewBuild;
        break;
      case BUILD_CheckFailed:
        playCheck_ = PLAY_CheckFailed;
        break;
    }
  });
  if (!started) playCheck_ = PLAY_Idle;
  return started;
}

bool CUpdater::RequestRepair() {
  std::lock_guard<std::mutex> guard(csRepair_);
  // A Play check may end in the game's start; a repair then would race it.
  if (playCheck_ != PLAY_Idle || r3dStopRequested()) return false;
  EResult was = RES_Ok;
  if (!result_.compare_exchange_strong(was, RES_Running) && was != RES_Running) return false;
  if (!repairRequested_.exchange(true)) r3dLogWrite("Repair requested\n");
  evRepair_.Set();
  return true;
}

CUpdater::LoginFields CUpdater::EditLoginFields() {
  const int answer = loginHelper_.loginAnswerCode.load();
  r3d_assert(answer != QXLoginHelper::ANS_Processing && answer != QXLoginHelper::ANS_Ok);
  return {loginHelper_.username, loginHelper_.passwd, QXLoginHelper::kTextSize};
}
