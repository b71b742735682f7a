// `cmake --install` of this build into a fresh prefix: the launcher in a
// folder of its own, an XDG desktop entry that starts it there, its icon.
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <sys/stat.h>

using ::testing::HasSubstr;

namespace {

std::string EntryValue(const std::string& entry, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(entry, m, std::regex("(^|\n)" + key + "=([^\n]*)"))) return "";
  return m[2];
}

TEST(Install, PutsTheLauncherItsDesktopEntryAndIconWhereDesktopsFindThem) {
  mt::TempDir dir;
  // A blank in the prefix: the entry must still name the program whole.
  const std::string prefix = dir / "player home/.local";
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
  EXPECT_EQ(EntryValue(entry, "Exec"), "\"" + program + "\"");
  EXPECT_EQ(EntryValue(entry, "Path"), folder);
  EXPECT_EQ(EntryValue(entry, "Icon"), "morvane-launcher");
  EXPECT_EQ(EntryValue(entry, "Terminal"), "false");

  // Started as the entry starts it, the launcher works in its own folder:
  // the maintainer's generate mode, which ends at once, writes its log and
  // the launcher descriptor there.
  mt::ProcOptions o;
  o.cwd = EntryValue(entry, "Path");
  const mt::ProcResult run = mt::Run({program, "-generate"}, o);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(mt::ReadFile(folder + "/r3dlog.txt"), HasSubstr("Updater XML: XML vqupd.xml generated"));
  EXPECT_TRUE(mt::FileExists(folder + "/vqupd.xml"));
}

}  // namespace
