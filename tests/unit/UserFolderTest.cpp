// The launcher's per-user folder is the build's folder setting below the data
// home, the one the README names.
#include "BuildSettings.h"
#include "TestSupport.h"
#include "UserFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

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
