#include "InstallNames.h"

#include "BuildSettings.h"
#include "r3dFileSystem.h"

#include <string_view>

const char kPlainCopyTempSuffix[] = ".vqpart";

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII case only: the archive's names ignore nothing else, and no locale
// may change what counts as equal.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

// "<base>_NN.bin" for a file number of the archive (00 the list, 01..64 the
// volumes), alone or with any suffix after a dot: the list's temporary file
// and whatever temporary name a volume may get while it is rewritten.
bool IsArchiveFile(std::string_view part, std::string_view base) {
  if (base.empty() || !StartsWith(part, base)) return false;
  std::string_view rest = part.substr(base.size());
  if (rest.size() < 7 || rest[0] != '_' || rest[1] < '0' || rest[1] > '9' || rest[2] < '0' || rest[2] > '9')
    return false;
  const int number = (rest[1] - '0') * 10 + (rest[2] - '0');
  if (number > R3D_FS_MAX_VOLUMES || !StartsWith(rest.substr(3), ".bin")) return false;
  rest = rest.substr(7);
  return rest.empty() || rest[0] == '.';
}

// The launcher program itself and the copy a self-update writes beside it.
bool IsProgram(std::string_view part, std::string_view exe) {
  constexpr std::string_view kNewExe = ".new.exe";
  if (exe.empty()) return false;
  return SameText(part, exe) ||
         (part.size() == exe.size() + kNewExe.size() && StartsWith(part, exe) && EndsWith(part, kNewExe));
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool IsReservedInstallName(const char* name, const char* archiveBase, const char* launcherExe) {
  const std::string_view all(name);
  for (size_t start = 0; start <= all.size();) {
    size_t end = start;
    while (end < all.size() && !IsSeparator(all[end])) ++end;
    if (EndsWith(all.substr(start, end - start), kPlainCopyTempSuffix)) return true;
    start = end + 1;
  }

  size_t firstEnd = 0;
  while (firstEnd < all.size() && !IsSeparator(all[firstEnd])) ++firstEnd;
  const std::string_view first = all.substr(0, firstEnd);
  static constexpr std::string_view kFixed[] = {
      "r3dlog.txt", "test.bin", "survey.info", "libsteam_api.so", "steam_api.dll",
  };
  for (std::string_view fixed : kFixed)
    if (SameText(first, fixed)) return true;
  const std::string_view base(archiveBase);
  if (IsArchiveFile(first, base)) return true;
  if (!base.empty() && first.size() == base.size() + 5 && StartsWith(first, base) && EndsWith(first, ".lock"))
    return true;
  return IsProgram(first, launcherExe) || IsProgram(first, "morvane-launcher");
}

bool IsLauncherOwnedName(const char* name) {
  return IsReservedInstallName(name, gArchiveBaseName, gLauncherExeName);
}
