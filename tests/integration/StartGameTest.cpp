// Starting the game: the stand-in game, copied as "Morvane.exe" into a
// fresh install folder, records what the launcher handed it.
#include "BuildSettings.h"
#include "LogCapture.h"
#include "StartGame.h"
#include "TestSupport.h"
#include "r3dFSCompress.h"
#include "r3dPlatform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Passed as the login in the tests that use Start(), and expected back unchanged, whether it
// travels through the settings or on the command line.
const char kToken[] = "QUJDREVGR0hJSktMTU5PUA==";

// What the game was started with, and how it ended.
struct GameRun {
  // Stays -1 when there was no child to wait for, so a game that never ran can't pass for one that
  // exited with 0.
  int exitCode = -1;
  std::string token;  // the token the game found
  Args args;          // argv[1..]
};

// Each test gets a fresh install folder, which is the log capture's folder, and a separate
// settings folder, so a test can spoil one without touching the other.
class StartGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the game starts: the child inherits this variable, so launcher, game and
    // StoredToken() look for the settings in the same place.
    setenv("XDG_CONFIG_HOME", (config_ / "config").c_str(), 1);
    mt::WriteFile(Install("Morvane.exe"), mt::ReadFile(mt::HelperPath("stand_in_game")));
    // Without the run bit the copy could not be executed.
    ASSERT_EQ(chmod(Install("Morvane.exe").c_str(), 0755), 0);
  }

  std::string Install(const std::string& name) const { return log_.dir() / name; }

  GameStart Start() const {
    GameStart s;
    s.loginToken = kToken;
    return s;
  }

  // The game is this process's only child: its end is the event to wait on.
  GameRun StartAndWait(const GameStart& start) {
    StartGame(start);
    GameRun run;
    int status = 0;
    // With no child at all waitpid returns -1 at once instead of blocking, so a failed start ends
    // here with the default GameRun.
    if (waitpid(-1, &status, 0) < 0) {
      ADD_FAILURE() << "the game was not started";
      return run;
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    mt::GameRecord game;
    // Without a readable record the exit code is still returned, with token and args left empty.
    if (!mt::ReadGameRecord(Install("game_record.bin"), &game)) return run;
    run.token = game.token;
    run.args = game.args;
    return run;
  }

  std::string StoredToken() const {
    r3dSettingsStore store;
    std::string value;
    // The placeholder keeps "nothing stored" distinct from a stored empty string.
    if (!store.Load(gUserFolder) || !store.GetString("LoginToken", &value)) return "<none>";
    return value;
  }

  mt::TempDir config_;
  mt::LogCapture log_;
};

TEST_F(StartGameTest, HandsOverTheLoginThroughTheSettings) {
  struct Case {
    const char* name;
    const char* own;
    const char* survey;
    // Signed, because just a positive id adds the launcher's own "-steam": 0 and -5 both add
    // nothing.
    int64_t steamID;
    Args before;  // the arguments between -QXUpdatedOk and -QXLogin
    Args after;   // the arguments after the login argument
  } cases[] = {
      {"no own arguments", "", "", 0, {}, {}},
      {"steam given and active", "-steam", "", 76561197960287930LL, {"-steam"}, {"-steam"}},
      {"steam given, not active", "-steam", "", 0, {"-steam"}, {}},
      {"negative steam id", "", "", -5, {}, {}},
      {"survey before steam",
       "-steam",
       "https://survey.example/q?a=1&b=2",
       7,
       {"-steam"},
       {"-survey", "https://survey.example/q?a=1&b=2", "-steam"}},
      {"quoted own argument", "\"two words\" -x", "", 0, {"two words", "-x"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameStart start = Start();
    start.ownCommandLine = c.own;
    start.surveyLink = c.survey;
    start.steamID = c.steamID;
    const GameRun run = StartAndWait(start);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.token, kToken);
    EXPECT_EQ(StoredToken(), kToken);

    // The 3 are -QXUpdatedOk, -QXLogin and the login argument; "survey before steam" gives 3 + 1 +
    // 3 = 7. It is an ASSERT because the marker is read by index below.
    ASSERT_EQ(run.args.size(), 3 + c.before.size() + c.after.size());
    Args expected = {"-QXUpdatedOk"};
    expected.insert(expected.end(), c.before.begin(), c.before.end());
    expected.push_back("-QXLogin");
    // The marker's value isn't known beforehand, so it is taken from the run, checked for its form
    // and put into the expected list. At this point expected.size() is the index just after
    // -QXLogin, for example 4 with the two quoted own arguments.
    const std::string marker = run.args[expected.size()];
    EXPECT_TRUE(IsLoginMarker(marker)) << marker;
    expected.push_back(marker);
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(run.args, expected);
  }
}

TEST_F(StartGameTest, UnwritableSettingsPutTheTokenOnTheCommandLine) {
  // A file where the settings folder should be: no folder can be made there.
  mt::WriteFile(config_ / "config", "not a folder");
  GameStart start = Start();
  start.ownCommandLine = "-steam";
  start.steamID = 1;
  const GameRun run = StartAndWait(start);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.token, kToken);
  // The token stands where the marker would be. The first "-steam" is the own argument, the last
  // comes from the positive steam id.
  EXPECT_EQ(run.args, (Args{"-QXUpdatedOk", "-steam", "-QXLogin", kToken, "-steam"}));
  EXPECT_NE(log_.Messages().find(" login token not stored, it goes on the command line\n"),
            std::string::npos);
}

TEST_F(StartGameTest, LogsTheExecutablesCrcInItsScope) {
  uint32_t crc = 0;
  uint64_t size = 0;
  ASSERT_TRUE(r3dGetFileCRC32(Install("Morvane.exe").c_str(), &crc, &size));
  const GameRun run = StartAndWait(Start());
  EXPECT_EQ(run.exitCode, 0);
  char line[64];
  std::snprintf(line, sizeof(line), "Starting game\n %08x %llu\n", crc,
                static_cast<unsigned long long>(size));
  // rfind with position 0 matches at the very start or not at all, so these must be the first
  // lines logged, while more may follow.
  EXPECT_EQ(log_.Messages().rfind(line, 0), 0u) << log_.Messages();
}

TEST_F(StartGameTest, MissingExecutableIsLoggedTwice) {
  ASSERT_EQ(std::remove(Install("Morvane.exe").c_str()), 0);
  // Called directly, since StartAndWait would report the missing child as a test failure.
  StartGame(Start());
  EXPECT_EQ(log_.Messages(), "Starting game\n failed1\n failed: 2\n");
  int status = 0;
  // WNOHANG would give 0 for a child still running, so a negative result also rules out a game
  // that was started and has not ended yet.
  EXPECT_LT(waitpid(-1, &status, WNOHANG), 0);  // nothing was started
}

TEST_F(StartGameTest, StandInGameRefusesABrokenHandOver) {
  struct Case {
    const char* name;
    Args args;
    int exitCode;
  } cases[] = {
      {"no login", {"-QXUpdatedOk"}, 3},
      {"not from the launcher", {"-QXLogin", kToken}, 3},
      {"bad marker", {"-QXUpdatedOk", "-QXLogin", "==0123456789abcdef"}, 4},
      {"marker, nothing stored", {"-QXUpdatedOk", "-QXLogin", "==0123456789ABCDEF"}, 5},
      {"token itself", {"-QXUpdatedOk", "-QXLogin", kToken}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Args argv = {Install("Morvane.exe")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(mt::Run(argv).exitCode, c.exitCode);
  }
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Empty own arguments leave two spaces in a row, which the tests above show do not turn into an
// empty argument.
TEST(GameCommandLine, ExactText) {
  EXPECT_EQ(BuildGameCommandLine("", "==0123456789ABCDEF", "", 0),
            "-QXUpdatedOk  -QXLogin \"==0123456789ABCDEF\"");
  EXPECT_EQ(BuildGameCommandLine("-steam", "tok", "https://s/x", 1),
            "-QXUpdatedOk -steam -QXLogin \"tok\" -survey \"https://s/x\" -steam");
  // A kept line cut inside its quotes must not swallow the login.
  EXPECT_EQ(BuildGameCommandLine("\"cut off", "tok", "", 0), "-QXUpdatedOk \"cut off\" -QXLogin \"tok\"");
}

// The first link would close its own quotes and add a second -QXLogin. The whole survey argument
// is dropped, not escaped, and "-steam" still follows.
TEST(GameCommandLine, SurveyThatCouldBreakItsQuotesIsLeftOut) {
  for (const char* link : {"https://s/\" -QXLogin \"x", "https://s/\nx", "https://s/\tx"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(BuildGameCommandLine("", "tok", link, 1), "-QXUpdatedOk  -QXLogin \"tok\" -steam");
  }
}

TEST(GameCommandLine, StaysWithinItsLimitWithoutCuttingTheLogin) {
  const std::string own = Repeat('o', 1023), token = Repeat('T', 1023);
  const std::string marker = "==0123456789ABCDEF";
  const std::string head = "-QXUpdatedOk " + own + " -QXLogin \"" + marker + "\"";
  const std::string tail = " -steam";
  // The survey that just fits, and one character more.
  const std::string fits = Repeat('s', kGameCommandLineMax - head.size() - tail.size() - 11);
  // The 11 subtracted for this link is the text around it: ten characters up to and including the
  // opening quote, and one closing quote. The line is therefore exactly kGameCommandLineMax long,
  // which is still allowed.
  EXPECT_EQ(BuildGameCommandLine(own, marker, fits, 1), head + " -survey \"" + fits + "\"" + tail);
  // One character over drops the survey as a whole; a shortened link would be useless, and the own
  // arguments stay.
  EXPECT_EQ(BuildGameCommandLine(own, marker, fits + "s", 1), head + tail);

  // A long token with long own arguments: the own arguments give way.
  const std::string line = BuildGameCommandLine(own, token, "https://s/x", 1);
  EXPECT_LE(line.size(), kGameCommandLineMax);
  // The own arguments are left out entirely, not trimmed, and that makes room enough for the
  // survey to stay.
  EXPECT_EQ(line, "-QXUpdatedOk  -QXLogin \"" + token + "\" -survey \"https://s/x\" -steam");
}

}  // namespace
