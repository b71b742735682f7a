// The names of the self-update's downloaded copy.
#include "SelfUpdateEXE.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(SelfUpdatePath, NewExePathFitsOrIsRefusedWhole) {
  char out[kSelfUpdatePathSize];
  ASSERT_TRUE(MakeNewExePath("/games/morvane/launcher", out));
  EXPECT_STREQ(out, "/games/morvane/launcher.new.exe");

  // 251 characters are the most that leave room for ".new.exe" and the end.
  const std::string longest = "/" + std::string(250, 'a');
  ASSERT_TRUE(MakeNewExePath(longest.c_str(), out));
  EXPECT_EQ(std::string(out), longest + ".new.exe");

  std::strcpy(out, "unchanged");
  EXPECT_FALSE(MakeNewExePath((longest + "b").c_str(), out));
  EXPECT_STREQ(out, "");
}

TEST(SelfUpdatePath, OnlyAFileNameEndingInNewExeIsADownloadedCopy) {
  struct Case {
    const char* path;
    bool copy;
  } cases[] = {
      {"/games/launcher.new.exe", true},
      {"/games/launcher.exe.new.exe", true},
      {"/games/launcher", false},
      {"/games/launcher.NEW.EXE", false},
      {"/games/launcher.new.exe.old", false},
      // A folder of that name says nothing about the file; taking its last
      // eight characters off would name an unrelated file.
      {"/games/x.new.exe/launcher", false},
      {"/games/.new.exe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsNewExePath(c.path), c.copy) << c.path;
}
