// The maintainer's generate mode of the real launcher: the versioned copy and
// the launcher descriptor it writes, read back with the launcher's own reader.
#include "BuildSettings.h"
#include "TestSupport.h"
#include "UpdaterDescriptors.h"
#include "r3dFSCompress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>

using ::testing::HasSubstr;

namespace {

// A copy of the launcher under its own name in `dir`: the generate mode
// publishes the executable it runs as.
std::string PlaceLauncher(const mt::TempDir& dir) {
  std::string path = dir / "morvane-launcher";
  std::filesystem::copy_file(mt::LauncherPath(), path);
  return path;
}

mt::ProcResult Generate(const std::string& launcher, const std::string& cwd) {
  mt::ProcOptions options;
  options.cwd = cwd;
  return mt::Run({launcher, "-generate"}, options);
}

const std::string kVersioned = std::string("morvane-launcher_") + gLauncherVersion + ".exe";

}  // namespace

TEST(Generate, WritesTheVersionedCopyAndADescriptorThatReadsBack) {
  mt::TempDir dir;
  const std::string launcher = PlaceLauncher(dir);
  mt::WriteFile(dir / kVersioned, "an older copy to be replaced");
  mt::ProcResult r = Generate(launcher, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const std::string exe = mt::ReadFile(launcher);
  EXPECT_EQ(mt::ReadFile(dir / kVersioned), exe);
  struct stat st;
  ASSERT_EQ(stat((dir / kVersioned).c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the copy must stay runnable";

  const std::string xml = mt::ReadFile(dir / "vqupd.xml");
  updUpdaterData d;
  ASSERT_TRUE(d.Parse(xml.data(), xml.size())) << xml;
  EXPECT_EQ(d.url_, std::string(gUpdaterFolderUrl) + kVersioned);
  EXPECT_EQ(d.crc_, r3dCRC32(exe.data(), exe.size()));
  EXPECT_EQ(d.size_, exe.size());
  EXPECT_EQ(d.ver_, gLauncherVersion);
  // Three lines, the element on the second one indented by a blank.
  EXPECT_THAT(xml, ::testing::MatchesRegex("<p>\n <u url=\"[^\"]+\" crc=\"[0-9]+\" ver=\"[^\"]+\" "
                                           "size=\"[0-9]+\"/>\n</p>\n"));

  EXPECT_THAT(r.err, HasSubstr("Updater XML: XML vqupd.xml generated\nnew exe:" + kVersioned));
}

// The descriptor must describe the file that is published with it, also when
// the maintainer runs the mode from another folder than the launcher's.
TEST(Generate, FromAnotherFolderCopiesTheRunningExecutable) {
  mt::TempDir home, work;
  const std::string launcher = PlaceLauncher(home);
  // A different file of the launcher's name where the mode runs.
  mt::WriteFile(work / "morvane-launcher", "not the launcher");
  mt::ProcResult r = Generate(launcher, work.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const std::string exe = mt::ReadFile(launcher);
  EXPECT_EQ(mt::ReadFile(work / kVersioned), exe);
  const std::string xml = mt::ReadFile(work / "vqupd.xml");
  updUpdaterData d;
  ASSERT_TRUE(d.Parse(xml.data(), xml.size())) << xml;
  EXPECT_EQ(d.crc_, r3dCRC32(exe.data(), exe.size()));
  EXPECT_FALSE(mt::FileExists(home / "vqupd.xml"));
}

TEST(Generate, UnwritableDescriptorIsFatal) {
  mt::TempDir dir;
  const std::string launcher = PlaceLauncher(dir);
  ASSERT_EQ(mkdir((dir / "vqupd.xml").c_str(), 0755), 0);
  mt::ProcResult r = Generate(launcher, dir.path());
  EXPECT_NE(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("Error!: !!warning!!! can't open vqupd.xml for writing"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Updater XML")));
}

TEST(Generate, UncopyableVersionedFileIsFatal) {
  mt::TempDir dir;
  const std::string launcher = PlaceLauncher(dir);
  ASSERT_EQ(mkdir((dir / kVersioned).c_str(), 0755), 0);
  mt::ProcResult r = Generate(launcher, dir.path());
  EXPECT_NE(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("Error!: unable to copy " + launcher + "->" + kVersioned));
  EXPECT_FALSE(mt::FileExists(dir / "vqupd.xml"));
}
