// `cmake --install` of this build into a fresh prefix: the launcher in a
// folder of its own, an XDG desktop entry that starts it there, its icon.
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <regex>
#include <string>
#include <vector>

using ::testing::HasSubstr;

namespace {

std::string EntryValue(const std::string& entry, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(entry, m, std::regex("(^|\n)" + key + "=([^\n]*)"))) return "";
  return m[2];
}

// A value of type string as a desktop reads it: \s \n \t \r \\ undone.
std::string DesktopString(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char c = value[++i];
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

// The arguments of an Exec value: the string escapes undone, then split at
// blanks outside double quotes, a back-slash in quotes taking the next
// character as it is, and %% read as %. Any other field code, or an
// unended quote, gives no arguments.
std::vector<std::string> ExecArguments(const std::string& value) {
  const std::string text = DesktopString(value);
  std::vector<std::string> args;
  std::string arg;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '\\' && i + 1 < text.size()) {
      arg += text[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == '%') {
      if (i + 1 == text.size() || text[i + 1] != '%') return {};
      arg += '%';
      ++i;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) args.push_back(arg);
      arg.clear();
      any = false;
    } else {
      arg += c;
      any = true;
    }
  }
  if (quoted) return {};
  if (any) args.push_back(arg);
  return args;
}

TEST(Install, PutsTheLauncherItsDesktopEntryAndIconWhereDesktopsFindThem) {
  mt::TempDir dir;
  // A blank, a per cent sign (a field code in Exec), quotes, a dollar sign
  // and back-quotes (special inside Exec's quotes) in the prefix: the entry
  // must still name the program whole. (A back-slash cannot be tried:
  // CMake's install takes it for a folder separator.)
  const std::string prefix = dir / "player home/100% \"it's\" $HOME `id`/.local";
  const mt::ProcResult installed =
      mt::Run({MORVANE_CMAKE_COMMAND, "--install", MORVANE_BINARY_DIR, "--prefix", prefix});
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;

  const std::string folder = prefix + "/share/morvane";
  const std::string program = folder + "/morvane-launcher";
  EXPECT_EQ(mt::ReadFile(program), mt::ReadFile(mt::LauncherPath()));
  struct stat st = {};
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  const std::string icon = mt::ReadFile(prefix + "/share/icons/hicolor/128x128/apps/morvane-launcher.png");
  ASSERT_GT(icon.size(), 24u);
  EXPECT_EQ(icon.substr(1, 3), "PNG");

  const std::string entryPath = prefix + "/share/applications/morvane-launcher.desktop";
  const std::string entry = mt::ReadFile(entryPath);
  const mt::ProcResult valid = mt::Run({"/usr/bin/desktop-file-validate", entryPath});
  EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
  EXPECT_EQ(ExecArguments(EntryValue(entry, "Exec")), std::vector<std::string>{program}) << entry;
  EXPECT_EQ(DesktopString(EntryValue(entry, "Path")), folder) << entry;
  EXPECT_EQ(EntryValue(entry, "Icon"), "morvane-launcher");
  EXPECT_EQ(EntryValue(entry, "Terminal"), "false");

  // Started as the entry starts it, the launcher works in its own folder:
  // the maintainer's generate mode, which ends at once, writes its log and
  // the launcher descriptor there.
  const std::vector<std::string> command = ExecArguments(EntryValue(entry, "Exec"));
  ASSERT_EQ(command.size(), 1u);
  mt::ProcOptions o;
  o.cwd = DesktopString(EntryValue(entry, "Path"));
  const mt::ProcResult run = mt::Run({command[0], "-generate"}, o);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(mt::ReadFile(folder + "/r3dlog.txt"), HasSubstr("Updater XML: XML vqupd.xml generated"));
  EXPECT_TRUE(mt::FileExists(folder + "/vqupd.xml"));
}

}  // namespace
