// Starting other programs (Win32): CreateProcessW with the program's full
// path, never a search and never a shell, so no outside text can change
// what runs; pages and folders open with their registered handler.
#include "r3dPlatform.h"

#include "Win32Util.h"

#include <shellapi.h>

#include <cerrno>
#include <utility>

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

namespace {
// Starts `program` with `line` as its whole command line (its quoted path
// first), in this process's current directory.
int Start(const std::wstring& program, std::wstring line) {
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return r3dWin32::SetErrnoFromLastError();
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}

std::wstring QuotedProgram(const char* path) {
  std::wstring line;
  AppendQuoted(&line, r3dWin32::Widen(path));
  return line;
}
}  // namespace

int r3dSpawnProcess(const char* path, const std::vector<std::string>& args) {
  const std::wstring program = r3dWin32::WidePath(path);
  if (program.empty()) return errno;
  std::wstring line = QuotedProgram(path);
  for (const std::string& a : args) {
    bool ok = false;
    const std::wstring w = r3dWin32::Widen(a.c_str(), &ok);
    if (!ok) return EINVAL;
    line += L' ';
    AppendQuoted(&line, w);
  }
  return Start(program, std::move(line));
}

// The line goes to the program as it was built: a split and a join would
// turn its quotes into the C runtime's escapes, which is not what the game
// or a restarted launcher reads back.
int r3dSpawnCommandLine(const char* path, const char* commandLine, const std::vector<std::string>&) {
  const std::wstring program = r3dWin32::WidePath(path);
  if (program.empty()) return errno;
  bool ok = false;
  const std::wstring text = r3dWin32::Widen(commandLine, &ok);
  if (!ok) return EINVAL;
  std::wstring line = QuotedProgram(path);
  if (!text.empty()) line += L' ' + text;
  return Start(program, std::move(line));
}

// What follows the program's name in the process's line, as WinMain's
// command line: the name runs to its closing quote when it begins with one,
// else to the first blank or tab; the blanks after it are skipped.
bool r3dProcessCommandLine(std::string* out) {
  const wchar_t* p = GetCommandLineW();
  if (!p) return false;
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  *out = r3dWin32::Narrow(p);
  return true;
}

int r3dOpenWithDesktop(const char* target) {
  bool ok = false;
  const std::wstring w = r3dWin32::Widen(target, &ok);
  if (!ok || w.empty()) return EINVAL;
  const auto rc =
      reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return rc > 32 ? 0 : ENOENT;
}
