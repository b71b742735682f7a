// Creating files where something may have been planted, and the check made
// before a temporary file is renamed into place.
#include "TestSupport.h"
#include "r3dPlatform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsRegular(const std::string& path) {
  struct stat st = {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TEST(CreateFile, NeverWritesThroughWhatIsInThePlace) {
  struct Case {
    const char* what;
    std::function<void(const mt::TempDir&)> plant;
  } cases[] = {
      {"nothing there", [](const mt::TempDir&) {}},
      {"an old file", [](const mt::TempDir& d) { mt::WriteFile(d / "f", "old bytes"); }},
      {"a link to a file outside",
       [](const mt::TempDir& d) {
         mt::WriteFile(d / "outside", "not yours");
         ASSERT_EQ(symlink((d / "outside").c_str(), (d / "f").c_str()), 0);
       }},
      {"a link to nowhere",
       [](const mt::TempDir& d) { ASSERT_EQ(symlink((d / "nowhere").c_str(), (d / "f").c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mt::TempDir dir;
    c.plant(dir);
    const int fd = r3dCreateFile((dir / "f").c_str(), O_WRONLY, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(write(fd, "new", 3), 3);
    EXPECT_TRUE(r3dIsOwnFile(fd, (dir / "f").c_str()));
    close(fd);
    EXPECT_TRUE(IsRegular(dir / "f"));
    EXPECT_EQ(mt::ReadFile(dir / "f"), "new");
    if (mt::FileExists(dir / "outside")) {
      EXPECT_EQ(mt::ReadFile(dir / "outside"), "not yours");
    }
    EXPECT_FALSE(mt::FileExists(dir / "nowhere"));
  }
}

TEST(CreateFile, AFolderInThePlaceIsKeptAndFails) {
  mt::TempDir dir;
  ASSERT_EQ(mkdir((dir / "f").c_str(), 0755), 0);
  EXPECT_EQ(r3dCreateFile((dir / "f").c_str(), O_WRONLY, 0600), -1);
  struct stat st = {};
  ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(CreateFile, AFileSwappedAfterCreationIsNotOurs) {
  mt::TempDir dir;
  const std::string temp = dir / "f.tmp";
  const int fd = r3dCreateFile(temp.c_str(), O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Replaced by a link to a file elsewhere, then by another regular file.
  mt::WriteFile(dir / "elsewhere", "x");
  ASSERT_EQ(unlink(temp.c_str()), 0);
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), temp.c_str()), 0);
  EXPECT_FALSE(r3dIsOwnFile(fd, temp.c_str()));
  ASSERT_EQ(unlink(temp.c_str()), 0);
  mt::WriteFile(temp, "someone else's");
  EXPECT_FALSE(r3dIsOwnFile(fd, temp.c_str()));
  close(fd);
}

TEST(FileLock, OneHolderAtATimeAndALinkIsNotFollowed) {
  mt::TempDir dir;
  const std::string path = dir / "VQ.lock";
  mt::WriteFile(dir / "outside", "keep");
  ASSERT_EQ(symlink((dir / "outside").c_str(), path.c_str()), 0);
  r3dFileLock first, second;
  ASSERT_EQ(first.Take(path.c_str()), r3dFileLock::LOCK_TAKEN);
  EXPECT_TRUE(IsRegular(path));
  EXPECT_EQ(mt::ReadFile(dir / "outside"), "keep");
  // Another open of the file, as another process would make.
  EXPECT_EQ(second.Take(path.c_str()), r3dFileLock::LOCK_BUSY);
  EXPECT_FALSE(second.IsHeld());
  first.Release();
  EXPECT_EQ(second.Take(path.c_str()), r3dFileLock::LOCK_TAKEN);
}
