// Starting other programs (Win32): CreateProcessW with the program's full
// path, never a search and never a shell, so no outside text can change
// what runs; pages and folders open with their registered handler.
#include "r3dPlatform.h"

#include "Win32Util.h"

#include <shellapi.h>

#include <cerrno>

namespace {
// One argument quoted the way the C runtime's command-line parser reads it
// back: backslashes count only before a quote.
void AppendQuoted(std::wstring* line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"')
      line->append(slashes * 2 + 1, L'\\');
    else
      line->append(slashes, L'\\');
    slashes = 0;
    *line += c;
  }
  line->append(slashes * 2, L'\\');
  *line += L'"';
}
}  // namespace

int r3dSpawnProcess(const char* path, const std::vector<std::string>& args) {
  const std::wstring program = r3dWin32::WidePath(path);
  if (program.empty()) return errno;
  std::wstring line;
  AppendQuoted(&line, r3dWin32::Widen(path));
  for (const std::string& a : args) {
    bool ok = false;
    const std::wstring w = r3dWin32::Widen(a.c_str(), &ok);
    if (!ok) return EINVAL;
    line += L' ';
    AppendQuoted(&line, w);
  }
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return r3dWin32::SetErrnoFromLastError();
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}

int r3dOpenWithDesktop(const char* target) {
  bool ok = false;
  const std::wstring w = r3dWin32::Widen(target, &ok);
  if (!ok || w.empty()) return EINVAL;
  const auto rc =
      reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return rc > 32 ? 0 : ENOENT;
}
