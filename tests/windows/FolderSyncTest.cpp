// The folder sync of the Win32 call table: the folder of a path is found at
// either separator, and a folder that is not there fails the sync instead of
// syncing another one.
#include "r3dFSIO.h"
#include "r3dPlatform.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <string>

TEST(Win32FolderSync, TheFolderOfAPathIsFoundAtEitherSeparator) {
  // Each test runs in a fresh folder of its own.
  ASSERT_TRUE(r3dMakeFolders("sub", 0755));
  const struct {
    const char* path;
    bool synced;
  } cases[] = {
      {"list.bin", true},            // the current folder
      {"sub\\list.bin", true},       //
      {"sub/list.bin", true},        //
      {"missing\\list.bin", false},  // not "." for want of a '/'
      {"sub/missing\\list.bin", false},
      {"missing/sub\\list.bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    const int result = r3dFSIO().syncFolderOf(c.path);
    EXPECT_EQ(result == 0, c.synced);
    if (!c.synced) {
      EXPECT_EQ(errno, ENOENT);
    }
  }
  char here[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, here), 0u);
  for (const std::string& absolute :
       {std::string(here) + "\\sub\\list.bin", std::string(here) + "\\list.bin"})
    EXPECT_EQ(r3dFSIO().syncFolderOf(absolute.c_str()), 0) << absolute;
}
