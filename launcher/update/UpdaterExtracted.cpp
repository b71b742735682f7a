// Plain copies of archive files flagged FE_EXTRACTED (the game executable
// among them): written when such a file is stored, checked and restored
// before the game may start.
//
// A copy is written to a temporary file beside it, synced and renamed into
// place, so a crash or a full disk never leaves a half-written game
// executable behind: the old copy stays until the new one is complete.
// Executables keep their run bit.
#include "BuildSettings.h"
#include "FirewallUtil.h"
#include "InstallNames.h"
#include "Updater.h"
#include "r3dArchivePath.h"
#include "r3dPlatform.h"

#include <strings.h>
#include <cstring>
#include <memory>

namespace {

// Whether a copy needs its run bit: the game executable by name, and any
// file that starts like a program (ELF image or "#!" script).
bool IsExecutable(const r3dFileEntry& fe, const uint8_t* head, size_t size) {
  const char* base = std::strrchr(fe.name, '\\');
  base = base ? base + 1 : fe.name;
  if (strcasecmp(base, gGameExeName) == 0) return true;
  if (size >= 4 && std::memcmp(head,
                               "\x7f"
                               "ELF",
                               4) == 0)
    return true;
  return size >= 2 && head[0] == '#' && head[1] == '!';
}

// True when `path` is a regular file with the entry's CRC-32 (and size, when
// asked) and, when it is a program, its run bit. A matching CRC means the
// file holds the entry's bytes, so its own first bytes tell what it is.
bool PlainCopyIsCurrent(const char* path, const r3dFileEntry& fe, bool compareSize) {
  r3dFileInfo info;
  if (!r3dGetFileInfo(path, &info) || !info.regular) return false;
  uint32_t crc = 0;
  uint64_t size = 0;
  if (!r3dGetFileCRC32(path, &crc, &size)) return false;
  if (crc != fe.crc32 || (compareSize && size != fe.size)) return false;
  if (info.ownerCanRun) return true;
  uint8_t head[4] = {};
  const size_t got = r3dReadFileStart(path, head, sizeof(head));
  return !IsExecutable(fe, head, got);
}

}  // namespace

bool CUpdater::WritePlainCopy(const char* path, const uint8_t* data, uint32_t size, bool executable) {
  char temp[600];
  if (std::snprintf(temp, sizeof(temp), "%s%s", path, kPlainCopyTempSuffix) >= static_cast<int>(sizeof(temp)))
    return false;
  if (!r3dMakePathDirs(path)) return false;

  std::lock_guard<std::recursive_mutex> disk(csDisk_);
  EndIfStopped();
  const r3dWriteResult r = r3dReplaceFile(path, temp, data, size, executable ? 0755 : 0644, true);
  if (r.failed == r3dWriteResult::CREATE) {
    r3dLogWrite("can't create %s: %s\n", temp, std::strerror(r.error));
    return false;
  }
  if (r) return true;
  r3dLogWrite("can't write %s: %s\n", path, std::strerror(r.error));
  return false;
}

void CUpdater::WriteExtractedCopy(const CkByteData& cdata, const r3dFileEntry* fe) {
  char path[512];
  if (!r3dArchiveNameToPath(fe->name, sizeof(fe->name), "", path, sizeof(path)))
    FailUpdate("Can't replace file %s\nPlease delete this file manually", fe->name);
  if (PlainCopyIsCurrent(path, *fe, false)) return;

  uint8_t* out = nullptr;
  uint32_t outSize = 0;
  fswork_.UnpackFileData(fe, cdata.getData(), static_cast<uint32_t>(cdata.getSize()), &out, &outSize);
  std::unique_ptr<uint8_t[]> buffer(out);
  r3d_assert(fe->size == outSize);
  if (!WritePlainCopy(path, out, outSize, IsExecutable(*fe, out, outSize)))
    FailUpdate("Can't replace file %s\nPlease delete this file manually", fe->name);
  if (strcasecmp(fe->name, gGameExeName) == 0) AllowGameInFirewall();
}

void CUpdater::AllowGameInFirewall() {
  char dir[512] = "";
  r3dGetCurrentDir(dir, sizeof(dir));
  char path[1024], rule[600];
  std::snprintf(path, sizeof(path), "%s/%s", dir, gGameExeName);
  std::snprintf(rule, sizeof(rule), "Allow network traffic for %s", gProductName);
  AddFirewallException(SystemFirewallPolicy(), path, rule);
}

void CUpdater::MakeSureExtractedFiles() {
  r3dLogWrite("Making sure extracted files exists\n");
  // Damage found here must not end every later start: what cannot be read
  // is dropped and fetched again by the next update.
  if (!fswork_.OpenVolumes(true, false)) RepairAfterDamage(nullptr);
  const RunningProgramName program;
  for (int i = 0; i < fswork_.GetNumFiles(); ++i) {
    const r3dFileEntry* fe = fswork_.GetFileEntry(i);
    if (!(fe->flags & FE_EXTRACTED)) continue;
    // Installed by a launcher that did not yet refuse such names: a copy
    // would overwrite the launcher's own file.
    if (IsOwnFileName(fe->name, program)) FailInvalidName(fe->name);

    char path[512];
    if (!r3dArchiveNameToPath(fe->name, sizeof(fe->name), "", path, sizeof(path)))
      FailUpdate("Can't extract file %s\nPlease delete this file manually", fe->name);

    if (PlainCopyIsCurrent(path, *fe, true)) continue;

    r3dLogWrite("restoring %s\n", fe->name);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    fswork_.errorsAreFatal_ = false;
    const bool read = fswork_.GetFileData(fe, &data, &size);
    fswork_.errorsAreFatal_ = true;
    std::unique_ptr<uint8_t[]> buffer(data);
    if (!read) RepairAfterDamage(fe);
    if (!WritePlainCopy(path, data, size, IsExecutable(*fe, data, size)))
      FailUpdate("Can't extract file %s\nPlease delete this file manually", fe->name);
  }
  fswork_.CloseVolumes();
  r3dLogWrite("Making sure extracted files exists - finished\n");
}
