// The launcher's per-user folder is the build's folder setting below the data
// home, the one the README names.
#include "BuildSettings.h"
#include "TestSupport.h"
#include "UserFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

TEST(UserFolder, IsTheFolderSettingBelowTheDataHome) {
  mt::TempDir dir;
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  char out[1024];
  ASSERT_TRUE(GetLauncherUserFolder(out, sizeof(out)));
  EXPECT_EQ(std::string(out), dir.path() + "/" + gUserFolder + "/");
  struct stat st;
  ASSERT_EQ(stat(out, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(UserFolder, OwnFoldersThatOthersMayWriteAreSetTo0700) {
  mt::TempDir dir;
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  char out[1024];
  ASSERT_TRUE(GetLauncherUserFolder(out, sizeof(out)));
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  // Every folder of the setting, from the first part down.
  std::string folder = dir.path();
  std::vector<std::string> own;
  for (const char* p = gUserFolder; *p;) {
    const char* slash = std::strchr(p, '/');
    const size_t len = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
    folder += "/" + std::string(p, len);
    own.push_back(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0) << folder;
    p += len + (slash ? 1 : 0);
  }
  ASSERT_FALSE(own.empty());
  ASSERT_TRUE(GetLauncherUserFolder(out, sizeof(out)));
  struct stat st;
  for (const std::string& f : own) {
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << f;
  }
  // The data home is the user's own business.
  ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
}
