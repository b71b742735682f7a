// Writes the arguments it was started with, as Windows hands them to a
// program (CommandLineToArgvW over the command line), to the file its first
// argument names: one per line, UTF-8, each as its length and its bytes.
// Written beside and renamed into place, so a reader sees all or nothing.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  std::string text;
  for (int i = 2; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    text += std::to_string(arg.size()) + ":" + arg + "\n";
  }
  const std::wstring out = argv[1], temp = out + L".part";
  FILE* f = _wfopen(temp.c_str(), L"wb");
  if (!f) return 1;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) return 1;
  return MoveFileExW(temp.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
