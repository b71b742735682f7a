// The login answer as the helper reads it, the token handed to the game,
// and the user name kept in the per-user store.
#include "BuildSettings.h"
#include "LogCapture.h"
#include "QXLoginHelper.h"
#include "TestSupport.h"
#include "r3dPlatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using ::testing::HasSubstr;

namespace {

using H = QXLoginHelper;

// Checks how QXLoginHelper turns the server's text into an answer code and three numbers, how it
// packs those numbers into a token, and how it keeps the user name and token in the settings
// store. The parsing and token tests set the helper's public fields directly, so each step is
// tested without the one before it. The store tests run in a fixture that points the settings at a
// temporary folder before anything is loaded or saved.
TEST(QXLoginHelper, ParseLoginAnswerMapsEveryStatusAndRefusesBadAnswers) {
  struct Case {
    const char* text;
    int code;
    int id, key, status;  // the numbers kept
  };
  // A zero id decides before the status does: 0 9 200 is a bad password, while 7 1 200 is a ban.
  // The numbers are kept for every answer that parses, even one that refuses the login.
  const Case cases[] = {
      {"7 1234 100", H::ANS_Ok, 7, 1234, 100},
      {"  7\t-5\n100 \r\n", H::ANS_Ok, 7, -5, 100},
      {"0 0 100", H::ANS_BadPassword, 0, 0, 100},
      {"0 9 200", H::ANS_BadPassword, 0, 9, 200},
      {"7 1 70", H::ANS_GameActive, 7, 1, 70},
      {"7 1 200", H::ANS_Banned, 7, 1, 200},
      {"7 300 201", H::ANS_Frozen, 7, 300, 201},
      {"7 1 210", H::ANS_TooManyAttempts, 7, 1, 210},
      {"7 1 150", H::ANS_UnknownStatus, 7, 1, 150},
      {"7 1 0", H::ANS_UnknownStatus, 7, 1, 0},
      {"-3 1 100", H::ANS_Ok, -3, 1, 100},
      {"2147483647 -2147483648 100", H::ANS_Ok, 2147483647, -2147483647 - 1, 100},
      // Not three integers: refused, numbers cleared.
      {"", H::ANS_Failed, 0, 0, 0},
      {"7 1234", H::ANS_Failed, 0, 0, 0},
      {"7 x 100", H::ANS_Failed, 0, 0, 0},
      {"7 1234 100 5", H::ANS_Failed, 0, 0, 0},
      {"7 1234 100abc", H::ANS_Failed, 0, 0, 0},
      {"7 2147483648 100", H::ANS_Failed, 0, 0, 0},
      {"<?xml version=\"1.0\"?><r/>", H::ANS_Failed, 0, 0, 0},
      {"- 1 100", H::ANS_Failed, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mt::LogCapture log;
    H h;
    // The fields start at 99 so that a refused answer has to clear them. Otherwise 7 1234 could
    // leave an id from an earlier login in place.
    h.CustomerID = h.SessionID = h.AccountStatus = 99;
    h.ParseLoginAnswer(c.text);
    EXPECT_EQ(h.loginAnswerCode, c.code);
    EXPECT_EQ(h.CustomerID, c.id);
    EXPECT_EQ(h.SessionID, c.key);
    EXPECT_EQ(h.AccountStatus, c.status);
    if (c.code == H::ANS_Failed)
      EXPECT_THAT(log.Messages(), HasSubstr("Login: bad answer\n"));
    else
      EXPECT_EQ(log.Messages().find("bad answer"), std::string::npos);
  }
}

TEST(QXLoginHelper, TokenIsTheScrambledNumbersInBase64) {
  struct Case {
    int id, key, status;
    const char* plain;
  };
  const Case cases[] = {
      {12, 34, 100, "12:34:100"},
      {1, 2, 3, "1:2:3"},
      {-1, -2147483647 - 1, 201, "-1:-2147483648:201"},
      {0, 0, 0, "0:0:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    H h;
    h.CustomerID = c.id;
    h.SessionID = c.key;
    h.AccountStatus = c.status;
    char token[H::kTokenSize];
    // With the buffer full of x, a missing terminator would make the string longer and fail the
    // length check.
    std::memset(token, 'x', sizeof(token));
    h.MakeLoginToken(token);
    const std::string t = token;
    const size_t n = std::strlen(c.plain);
    // Base64 turns every started group of three bytes into four characters: the 9 bytes of
    // 12:34:100 give 12, and the 5 bytes of 1:2:3 give 8.
    EXPECT_EQ(t.size(), (n + 2) / 3 * 4);  // padded, no line breaks
    std::string expected;
    // The XOR works on ints after promotion, hence the cast back to char. The expected bytes
    // follow the build's constant, so this test holds for any value of it.
    for (size_t i = 0; i < n; ++i) expected += static_cast<char>(c.plain[i] ^ gLoginTokenScramble);
    EXPECT_EQ(mt::Base64Decode(t), expected);
  }
}

// The test above computes its expectation from the constant, while this one pins the finished text
// for one known value. Five bytes leave one byte short of a full group, hence the single equals
// sign.
TEST(QXLoginHelper, TokenBytesForTheBuildsScrambleConstant) {
  // "1:2:3" is 31 3A 32 3A 33; with 0x5C: 6D 66 6E 66 6F.
  if (gLoginTokenScramble != 0x5C) GTEST_SKIP() << "another scramble constant";
  H h;
  h.CustomerID = 1;
  h.SessionID = 2;
  h.AccountStatus = 3;
  char token[H::kTokenSize];
  h.MakeLoginToken(token);
  EXPECT_STREQ(token, "bWZuZm8=");
}

class LoginUserName : public ::testing::Test {
 protected:
  // The last argument replaces a value already in the environment, so the test works in its own
  // folder and not in the real user's settings.
  void SetUp() override { setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1); }
  mt::TempDir dir_;
};

TEST_F(LoginUserName, SavedNameLoadsAgainAndLoadLeavesBufferWithoutOne) {
  char name[H::kTextSize];
  std::strcpy(name, "as before");
  // Nothing has been saved yet, so the buffer must keep the text the caller put there as a
  // default.
  H::LoadUserName(name);
  EXPECT_STREQ(name, "as before");

  H::SaveUserName("J\xc3\xb6rg");
  H::LoadUserName(name);
  EXPECT_STREQ(name, "J\xc3\xb6rg");

  // A stored name longer than the buffer is cut, still terminated.
  const std::string longName(300, 'n');
  H::SaveUserName(longName.c_str());
  H::LoadUserName(name);
  EXPECT_EQ(std::string(name), longName.substr(0, H::kTextSize - 1));

  // Saving the token must not drop the name saved before it. The name is read back below at its
  // full 300 characters, which shows that the cut happens on loading and not on saving.
  EXPECT_TRUE(H::SaveLoginToken("abc="));
  r3dSettingsStore store;
  ASSERT_TRUE(store.Load(gUserFolder));
  std::string value;
  ASSERT_TRUE(store.GetString("LoginToken", &value));
  EXPECT_EQ(value, "abc=");
  ASSERT_TRUE(store.GetString("username", &value));
  EXPECT_EQ(value, longName);
}

}  // namespace
