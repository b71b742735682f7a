// The update list: what the published build has that the installed one has
// not.
//
// The local archive is open twice when there is an update to build: fslocal_
// is read from the saved list (after the start's check has dropped what is
// damaged) and is the reference for what is installed; fswork_ receives
// every change. A start that finds the published build installed never
// opens fslocal_, which at a few hundred thousand files halves its time and
// memory. The
// comparison reads no file data: a name is looked up in the name index and
// only the listed CRC-32 values are compared. FE_INBUILD marks in fswork_
// the names the published build contains; a name the incremental list has
// is decided by that list, which takes precedence. fslocal_ is closed again
// once the jobs are queued.
#include "BuildSettings.h"
#include "InstallNames.h"
#include "LauncherProcess.h"
#include "UpdateJob.h"
#include "Updater.h"
#include "r3dArchivePath.h"
#include "r3dHttpFS.h"
#include "r3dPlatform.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {
const char kCdnFailure[] =
    "There was a problem downloading from CDN server\nCheck that you have a working internet "
    "connection and you are not behind a proxy or firewall.";

bool CommandLineAsksForRepair() {
  int argc = 0;
  ArgList args = SplitKeptCommandLine(&argc);
  for (int i = 0; i < argc; ++i)
    if (std::strcmp(args[i], "-repair") == 0) return true;
  return false;
}
}  // namespace

RunningProgramName::RunningProgramName() {
  if (!r3dGetExecutablePath(path_, sizeof(path_))) return;
  const char* slash = std::strrchr(path_, '/');
  name_ = slash ? slash + 1 : path_;
}

bool IsOwnFileName(const char* name, const RunningProgramName& program) {
  if (IsLauncherOwnedName(name)) return true;
  // The program may have been installed under another name than the
  // build's; its own file is just as much in the way.
  return program.Get() && IsReservedInstallName(name, gArchiveBaseName, program.Get());
}

void CUpdater::FailInvalidName(const char* name) {
  FailUpdate("The update server published an invalid file name '%.260s'", name);
}

void CUpdater::OpenGameData() {
  r3dLogWrite("Opening game data\n");
  updMsg1_.Set("Opening game data");
  r3d_assert(fswork_.GetNumFiles() == 0);
  // A missing archive leaves both empty: then every published file is new.
  fswork_.OpenArchive(gArchiveBaseName);
  r3dLogWrite("Opening game data - finished\n");
  // "-repair" reads every block instead; then the cheap look is not needed.
  if (CommandLineAsksForRepair())
    repairRequested_ = true;
  else
    CheckGameData(false);
}

void CUpdater::OpenReference() {
  // Afresh each time: a repair later in the run may have dropped entries
  // that an earlier reference still holds as installed.
  if (localOpened_) fslocal_.CloseArchive();
  r3d_assert(fslocal_.GetNumFiles() == 0);
  fslocal_.OpenArchive(gArchiveBaseName);
  localOpened_ = true;
}

void CUpdater::BuildUpdateList() {
  r3dLogWrite("Building update list\n");
  char buildText[128];
  FormatBuildVersion(newBuild_.ver_, buildText);
  updMsg1_.Format("Loading update %s", buildText);

  const char* baseUrl = newBuild_.base_.c_str();
  r3d_assert(*baseUrl);
  // The file count decides, not the result: a list that loads but holds
  // nothing is as useless as one that does not load.
  // A repair later in the run compares with the lists loaded before: the
  // build descriptor is not fetched again meanwhile.
  // Lists of another build (a newer one found at Play, or one published
  // before a run again) are loaded afresh, as are lists that failed to load.
  const std::string build = std::to_string(newBuild_.ver_) + " " + newBuild_.base_ + " " + newBuild_.inc_;
  if (build != listsBuild_) {
    remoteBase_.Close();
    remoteInc_.Close();
    listsBuild_ = build;
  }
  if (remoteBase_.GetNumFiles() == 0) {
    remoteBase_.Close();
    remoteBase_.OpenFromWeb(baseUrl, &dlProgress_[0]);
  }
  if (remoteBase_.GetNumFiles() == 0) FailUpdate("%s", kCdnFailure);
  if (!newBuild_.inc_.empty() && remoteInc_.GetNumFiles() == 0) {
    remoteInc_.Close();
    remoteInc_.OpenFromWeb(newBuild_.inc_.c_str(), &dlProgress_[0]);
    if (remoteInc_.GetNumFiles() == 0) FailUpdate("%s", kCdnFailure);
  }

  updMsg1_.Set("Building update list");
  OpenReference();
  for (int i = 0; i < fswork_.GetNumFiles(); ++i) fswork_.GetFileEntry(i)->flags &= ~FE_INBUILD;

  progress_.Set(0, 0);
  bytesToAdd_ = 0;
  r3d_assert(pipeline_.Pending() == 0);
  QueueChangedFiles(remoteInc_, true);
  QueueChangedFiles(remoteBase_, false);

  // The reference has served: the queued jobs point into the published
  // lists, and the next round opens it afresh.
  fslocal_.CloseArchive();
  localOpened_ = false;

  pipeline_.OrderLargestFirst();
  r3dLogWrite("need to update %d files\n", pipeline_.Pending());
  if (pipeline_.Pending() > 0) CheckRoomForUpdate();
  r3dLogWrite("Building update list - finished\n");
}

void CUpdater::CheckRoomForUpdate() {
  // The list is saved through a copy beside the old one, about the size of
  // the published list. Holes left by replaced blocks are not counted back:
  // blocks are only appended until a compaction.
  const uint64_t needed = bytesToAdd_ + remoteBase_.ListBytes();
  uint64_t free = 0;
  if (!r3dFreeDiskSpace(".", &free)) {
    r3dLogWrite("Free disk space unknown (%s); the update goes on\n", std::strerror(errno));
    return;
  }
  r3dLogWrite("Disk space: %llu bytes needed, %llu free\n", static_cast<unsigned long long>(needed),
              static_cast<unsigned long long>(free));
  if (needed <= free) return;
  char folder[1024] = ".";
  r3dGetCurrentDir(folder, sizeof(folder));
  FailUpdate("Not enough free disk space for the update: %.1f MB needed, %.1f MB free in %s\n"
             "Please free some space and start the launcher again.",
             static_cast<double>(needed) / 1024 / 1024, static_cast<double>(free) / 1024 / 1024, folder);
}

void CUpdater::QueueChangedFiles(r3dHttpFS& remote, bool fromInc) {
  const RunningProgramName program;
  for (int i = 0; i < remote.GetNumFiles(); ++i) {
    const r3dFileEntry* r = remote.GetFileEntry(i);
    // Every published name is checked before it is looked up or can become
    // a plain file: a list naming a path outside the install folder, or one
    // of the launcher's own files in it, is a broken or hostile publish, and
    // the update stops with a clear text before anything is written.
    char path[512];
    if (!r3dArchiveNameToPath(r->name, sizeof(r->name), "", path, sizeof(path)) ||
        IsOwnFileName(r->name, program))
      FailInvalidName(r->name);

    if (r3dFileEntry* work = fswork_.FindFile(r->name)) work->flags |= FE_INBUILD;

    // A name the incremental list has is decided by it. Looked up there
    // rather than marked in fslocal_: a mark for each new name cost a whole
    // entry, which on a first install is one more copy of the build's list.
    if (!fromInc && remoteInc_.GetNumFiles() > 0 && remoteInc_.FindFile(r->name)) continue;
    const r3dFileEntry* local = fslocal_.FindFile(r->name);

    // Sizes, method and place are not compared: the CRC-32 says it all.
    if (local && local->crc32 == r->crc32) continue;

    auto job = std::make_unique<UpdateJob>();
    job->fromInc = fromInc;
    job->fe = r;
    pipeline_.Enqueue(std::move(job));
    progress_.total += r->csize;
    // The block with its marker, and the plain copy written beside it.
    bytesToAdd_ += uint64_t{r->csize} + sizeof(uint32_t);
    if (r->flags & FE_EXTRACTED) bytesToAdd_ += r->size;
  }
}
